// The process plugin's restart, with the whole program on the headless backend: after an update
// has replaced the executable, the program that starts is the one installed now, with the same
// arguments and no descriptor of the old image beyond standard input, output and error, and the
// process ends with status 0.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/allow_all_authority.hpp"
#include "support/running_app.hpp"
#include "support/temp_dir.hpp"
#include "window/app_builder.hpp"
#include "window/plugins/process_plugin.hpp"

extern char** environ;

namespace yelt {
namespace {

std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(ProcessRestart, StartsTheExecutableInstalledNowWithTheSameArguments) {
    test_support::TempDir dir;
    const auto program = dir.path() / "yelt";
    const auto next = dir.path() / "yelt.next";
    const auto record = dir.path() / "record";
    std::filesystem::copy_file(RESTART_PROBE_OLD, program);
    std::filesystem::copy_file(RESTART_PROBE_NEW, next);

    std::vector<std::string> arguments = {program.string(), record.string(), next.string(),
                                          "two words", ""};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // A restart that never ends the old release must not hold the test.
    int status = 0;
    pid_t ended = 0;
    for (int tick = 0; tick < 600 && ended == 0; ++tick) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the program did not end within a minute; it wrote: "
               << testing::PrintToString(lines_of(record));
    }

    std::string passed;
    for (const auto& argument : arguments) {
        passed += '\t' + argument;
    }
    // The old image held /proc/meminfo open without close-on-exec, beside what its threads hold.
    EXPECT_EQ(lines_of(record),
              (std::vector<std::string>{"old" + passed, "new" + passed, "descriptors from 3 up:"}));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessRestart, RefusesWhileThePageCanBeToldWhenNoProgramIsInstalled) {
    test_support::TempDir dir;
    window::AppBuilder builder;
    builder.plugin(std::make_shared<window::ProcessPlugin>(
        platform::ProgramInvocation{dir.path() / "removed", {"yelt"}}));
    test_support::RunningApp app(std::move(builder),
                                 {.context = test_support::allow_all_context()});
    ASSERT_TRUE(app.started());
    auto answer = app.invoke("plugin:process|restart");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, Json("failed to restart: No such file or directory"));
    // Still running: the loop answers, and ends only when asked.
    EXPECT_TRUE(app.handle().post_to_window_thread([] {}));
    EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace yelt
