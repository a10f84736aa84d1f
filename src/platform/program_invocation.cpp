#include "platform/program_invocation.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

extern char** environ;

namespace yelt::platform {
namespace {

// The first descriptor after standard input, output and error.
constexpr int first_own_descriptor = 3;

// Marks every descriptor from 3 up close-on-exec, so that the new image gets none of them: the
// libraries of this image opened some without the flag (/dev/urandom, /proc/meminfo, cgroup
// files), and each restart would add more. Marked rather than closed: until the exec, whatever
// this image still runs (GLib's and WebKit's threads, the failure message should the exec fail)
// keeps its descriptors. Nothing is handed over to the new image beyond 0, 1 and 2.
void close_own_descriptors_on_exec() {
    if (::close_range(first_own_descriptor, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    // A kernel before 5.11 has no CLOSE_RANGE_CLOEXEC: every possible descriptor one by one.
    rlimit limit{};
    const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? limit.rlim_cur
                           : 1U << 20;
    for (rlim_t fd = first_own_descriptor; fd < end; ++fd) {
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) {
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

}  // namespace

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
    close_own_descriptors_on_exec();
    ::execve(program.executable.c_str(), argv.data(), environ);
    return std::strerror(errno);
}

}  // namespace yelt::platform
