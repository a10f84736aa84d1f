#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace yelt::platform {

// How this process was started: where its executable is installed and the arguments it was given
// (the first one included, as the program saw it).
struct ProgramInvocation {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
};

// The executable's path and the arguments as they are now. Taken at start, the path names the
// file a later update replaces in place; read after such a replacement, the kernel would name the
// old, deleted file instead.
std::expected<ProgramInvocation, std::string> current_invocation();

// The arguments held in /proc/<pid>/cmdline: each ends with a NUL byte; an empty one is kept.
std::vector<std::string> split_command_line(std::string_view text);

// Replaces this process with the program installed at `program.executable` now, with the same
// arguments and environment. The new image is given standard input, output and error and no
// other descriptor of this one. Returns only when that fails, with the reason.
std::string replace_process_with(const ProgramInvocation& program);

}  // namespace yelt::platform
