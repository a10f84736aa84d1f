#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/quit_signal_state.hpp"
#include "support/temp_dir.hpp"
#include "window/webkitgtk/web_process_extension.hpp"

namespace yelt::window::gtk {
namespace {

namespace fs = std::filesystem;

// What a process that loaded the extension makes of a quit signal, in the exit status of the
// child that checks it: 0 when every quit signal is caught (neither left at its default nor
// ignored), the process lives on after each, and a program it starts gets them unblocked and
// not ignored.
enum Outcome {
    all_well = 0,
    not_loaded = 10,
    not_caught = 11,
    child_inherits = 12,
};

int check_in_this_process(const char* module) {
    void* library = dlopen(module, RTLD_NOW | RTLD_LOCAL);
    void* entry = library != nullptr ? dlsym(library, "webkit_web_extension_initialize") : nullptr;
    if (entry == nullptr) {
        return not_loaded;
    }
    // The extension sets up only the signals; it does not need the WebKitWebExtension.
    reinterpret_cast<void (*)(void*)>(entry)(nullptr);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction now {};
        sigaction(number, nullptr, &now);
        if (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN) {
            return not_caught;
        }
        raise(number);  // ends the process when not caught
    }
    const auto started = test_support::signals_of_a_started_program();
    if ((started.blocked & test_support::quit_signal_bits) != 0 ||
        (started.ignored & test_support::quit_signal_bits) != 0) {
        return child_inherits;
    }
    return all_well;
}

// The web process must outlive a quit signal sent to the whole session, so that its page can
// still answer the program's quit handshake; what the web process starts must not inherit that.
TEST(WebProcessExtension, CatchesEveryQuitSignalWithoutPassingItOn) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(check_in_this_process(YELT_TEST_WEB_EXTENSION));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), all_well);
}

// The build puts the module beside the program, an installation under its library folder; the
// program takes the first folder that holds the module itself, and without one does not start.
TEST(WebProcessExtension, IsFoundBesideTheProgramThenWhereItIsInstalled) {
    test_support::TempDir root;
    const fs::path program = root.path() / "bin";
    fs::create_directories(program);
    const auto candidates = web_extension_directories(program);
    ASSERT_EQ(candidates.size(), 2U);
    const fs::path beside = candidates[0];
    const fs::path installed = candidates[1];
    EXPECT_EQ(beside.parent_path(), program);

    auto put_module = [](const fs::path& directory) {
        fs::create_directories(directory);
        std::ofstream(directory / web_extension_module()) << "module";
    };
    const std::string missing = "the web process extension " + std::string(web_extension_module()) +
                                " is in neither " + beside.string() + " nor " + installed.string() +
                                "; without it a quit signal sent to every process of the session " +
                                "would end a page before it has saved its work";
    EXPECT_EQ(find_web_extension_directory(program), std::unexpected(missing));
    // A folder without the module does not count.
    fs::create_directories(beside);
    EXPECT_EQ(find_web_extension_directory(program), std::unexpected(missing));
    put_module(installed);
    EXPECT_EQ(find_web_extension_directory(program), installed);
    put_module(beside);
    EXPECT_EQ(find_web_extension_directory(program), beside);
}

}  // namespace
}  // namespace yelt::window::gtk
