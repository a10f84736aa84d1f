#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "original_save/records/save_messages.hpp"
#include "window/app_config.hpp"

namespace yelt::original_save {

// The only window whose calls may begin, write, finish or abandon a save; it owns every session.
inline constexpr std::string_view save_owner_label = window::main_window_label;

// The largest `byteLength` each kind of save accepts.
inline constexpr std::uint64_t original_save_limit = 104'857'600;           // 100 MiB
inline constexpr std::uint64_t import_original_save_limit = 1'073'741'824;  // 1 GiB
inline constexpr std::uint64_t export_save_limit = 9'007'199'254'740'991;   // 2^53 - 1

// Checks what the interface sends with a begin-save command, in this order: the name (1 to
// 1,020 UTF-8 bytes, 1 to 255 characters, no control character, no "/" or "\"), then the length
// (1 to `limit`) and the digest (64 hexadecimal digits, either case). Only the first failure
// is reported; the length and the digest share one text. Pure: touches no store or file.
std::expected<void, std::string> validate_save_request(std::string_view name,
                                                       std::string_view sha256,
                                                       std::uint64_t byte_length,
                                                       std::uint64_t limit);

// Admits only the window labelled exactly "main" and returns the label its sessions are owned
// under.
std::expected<std::string, std::string> require_main_window(std::string_view window_label);

}  // namespace yelt::original_save
