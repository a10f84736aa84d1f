#include "platform/program_invocation.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

extern char** environ;

namespace yelt::platform {

std::expected<ProgramInvocation, std::string> current_invocation() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected("cannot find the program's executable: " + error.message());
    }
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.eof() && file.fail()) {
        return std::unexpected(std::string("cannot read the program's arguments"));
    }
    return ProgramInvocation{std::move(executable), split_command_line(text)};
}

std::vector<std::string> split_command_line(std::string_view text) {
    std::vector<std::string> arguments;
    while (!text.empty()) {
        auto end = text.find('\0');
        arguments.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return arguments;
}

std::string replace_process_with(const ProgramInvocation& program) {
    std::vector<char*> argv;
    std::vector<std::string> arguments = program.arguments;
    if (arguments.empty()) {
        arguments.push_back(program.executable.string());
    }
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    ::execve(program.executable.c_str(), argv.data(), environ);
    return std::strerror(errno);
}

}  // namespace yelt::platform
