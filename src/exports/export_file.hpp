#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "window/app_handle.hpp"
#include "window/path_resolver.hpp"

namespace yelt::exports {

// The most payload an export writes: 20 MiB; exactly this much is allowed.
inline constexpr std::size_t max_export_bytes = 20'971'520;

// The folder inside the downloads folder that receives every export.
inline constexpr std::string_view export_folder_name = "Yelt exports";

// The most collision names a text export tries before it answers "File exists".
inline constexpr std::size_t text_collision_names = 1000;

// Each export creates a new file in the export folder (made when missing) and answers its full
// path; an existing file is never changed. The bytes are written and flushed before they get the
// final name, never replacing anything, and the folder is flushed before the answer: whenever the
// program ends, the final name holds the whole export or nothing (pending_export.hpp; on a file
// system with neither RENAME_NOREPLACE nor hard links the final name is created and written
// directly). A failure leaves no file, a partial one neither; a temporary file that a writer
// left behind is removed by the next export.

// A text, written as its UTF-8 bytes. When the name is taken, the collision suffix is `now` in
// milliseconds since 1970, or the first later millisecond whose name is free (at most
// text_collision_names of them are tried).
std::expected<std::string, std::string> write_text_export(
    const window::PathResolver& paths, std::string_view name, std::string_view content,
    std::chrono::system_clock::time_point now);

// Bytes. The downloads folder is looked up before the size and the name are checked; the
// collision suffix is 16 random hexadecimal digits, and only one collision name is tried.
std::expected<std::string, std::string> write_binary_export(const window::PathResolver& paths,
                                                            std::string_view name,
                                                            std::span<const std::uint8_t> bytes);

// The commands, run on the calling thread.
std::expected<std::string, std::string> export_text(const window::AppHandle& app,
                                                    const std::string& name,
                                                    const std::string& content);
std::expected<std::string, std::string> export_binary(const window::AppHandle& app,
                                                      const std::string& name,
                                                      const std::vector<std::uint8_t>& bytes);

}  // namespace yelt::exports
