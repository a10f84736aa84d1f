#include "platform/process_liveness.hpp"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace yelt::platform {
namespace {

std::string proc_stat_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The fields of /proc/<pid>/stat after the command name, which is in parentheses and may hold
// blanks and parentheses itself: the text after the last ")" starts with the state (field 3).
std::optional<std::istringstream> fields_after_name(pid_t pid) {
    std::string stat = proc_stat_of(pid);
    auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    return std::istringstream(stat.substr(close + 1));
}

}  // namespace

ProcessLiveness process_liveness(pid_t pid) {
    if (pid <= 0) {
        // 0 and negative ids name process groups, never one process.
        return ProcessLiveness::Running;
    }
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return ProcessLiveness::Exited;
    }
    auto fields = fields_after_name(pid);
    char state = 0;
    if (fields && (*fields >> state) && (state == 'Z' || state == 'X')) {
        return ProcessLiveness::Exited;
    }
    return ProcessLiveness::Running;
}

}  // namespace yelt::platform
