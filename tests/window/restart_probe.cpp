// One release of a program for the restart test, built twice ("old" and "new"). Each start
// writes one line to the record: its release and its arguments. The old release then plays the
// updater: it moves the new release onto its own executable's path in one rename, as an
// installation does while the program runs, opens a file without close-on-exec as libraries do,
// and asks the whole program (on the headless backend) to restart. The new release records the
// descriptors from 3 up that it holds as it begins, each as its number and what it refers to.
//   restart_probe <record> <new release> [arguments...]
#include <dirent.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "support/headless_app.hpp"

namespace {

constexpr std::string_view release = RESTART_PROBE_RELEASE;

void record(const char* path, std::string_view line) {
    std::ofstream(path, std::ios::app) << line << '\n';
}

// What this process holds from descriptor 3 up, apart from the listing's own.
std::string descriptors_from_three() {
    std::string found;
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) {
        return " (cannot list)";
    }
    while (const dirent* entry = ::readdir(listing)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd < 3 || fd == ::dirfd(listing)) {
            continue;
        }
        std::error_code error;
        const auto target = std::filesystem::read_symlink(
            std::filesystem::path("/proc/self/fd") / entry->d_name, error);
        found += ' ' + std::string(entry->d_name) + '=' + target.string();
    }
    ::closedir(listing);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    std::string line(release);
    for (int i = 0; i < argc; ++i) {
        line += '\t';
        line += argv[i];
    }
    record(argv[1], line);
    if (release != "old") {
        record(argv[1], "descriptors from 3 up:" + descriptors_from_three());
        return 0;
    }
    yelt::test_support::HeadlessApp app;
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || std::rename(argv[2], self.c_str()) != 0) {
        // The old release started again: nothing new is there to install.
        record(argv[1], "no new release to install");
        return 4;
    }
    // As a library may: open for good and without close-on-exec.
    if (::open("/proc/meminfo", O_RDONLY) < 0) {
        record(argv[1], "cannot open /proc/meminfo");
        return 6;
    }
    auto answer = app.invoke("plugin:process|restart");
    if (!answer || !answer->ok) {
        record(argv[1], "restart refused: " + (answer ? answer->value.dump() : "no answer"));
        return 5;
    }
    // Nothing more is recorded while the restart may replace this process at any moment.
    app.wait_for_exit();
    // Reached only when the process was not replaced.
    record(argv[1], "ended without starting again");
    return 3;
}
