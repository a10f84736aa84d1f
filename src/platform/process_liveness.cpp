#include "platform/process_liveness.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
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

std::optional<long long> boot_time_seconds() {
    std::ifstream file("/proc/stat");
    std::string key;
    while (file >> key) {
        if (key == "btime") {
            long long seconds = 0;
            if (file >> seconds) {
                return seconds;
            }
            return std::nullopt;
        }
        file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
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

std::optional<std::chrono::system_clock::time_point> process_start_time(pid_t pid) {
    auto fields = fields_after_name(pid);
    if (!fields) {
        return std::nullopt;
    }
    // Fields 3 to 21 come before the start time (field 22).
    std::string skipped;
    for (int field = 3; field <= 21; ++field) {
        if (!(*fields >> skipped)) {
            return std::nullopt;
        }
    }
    unsigned long long ticks = 0;
    auto boot = boot_time_seconds();
    long per_second = ::sysconf(_SC_CLK_TCK);
    if (!(*fields >> ticks) || !boot || per_second <= 0) {
        return std::nullopt;
    }
    using std::chrono::duration_cast;
    auto after_boot =
        std::chrono::duration<double>(static_cast<double>(ticks) / static_cast<double>(per_second));
    return std::chrono::system_clock::time_point(std::chrono::seconds(*boot)) +
           duration_cast<std::chrono::system_clock::duration>(after_boot);
}

}  // namespace yelt::platform
