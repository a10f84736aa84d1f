#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/gio_browser_launcher.hpp"
#include "support/quit_signal_state.hpp"
#include "support/temp_dir.hpp"

namespace yelt {
namespace {

namespace fs = std::filesystem;

// A desktop of its own: one installed "browser", a script that writes down the address it was
// started with, made the default handler of https. No system handler is visible.
class GioBrowserLauncherTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test_support::TempDir();
        const fs::path root = dir_->path();
        fs::create_directories(root / "data" / "applications");
        fs::create_directories(root / "config");
        fs::create_directories(root / "home");
        opened_file_ = root / "opened";

        // It also keeps its own status (signal mask and dispositions), read with builtins: the
        // shell blocks every signal for a moment around each process it starts.
        const fs::path recorder = root / "record-address";
        std::ofstream(recorder) << "#!/bin/sh\nwhile IFS= read -r line; do printf '%s\\n' "
                                   "\"$line\"; done < /proc/$$/status > '"
                                << opened_file_.string() << ".status'\nprintf '%s\\n' \"$1\" >> '"
                                << opened_file_.string() << ".part'\nmv '" << opened_file_.string()
                                << ".part' '" << opened_file_.string() << "'\n";
        fs::permissions(recorder, fs::perms::owner_all);
        std::ofstream(root / "data" / "applications" / "yelt-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << recorder.string()
            << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
        std::ofstream(root / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=yelt-test-browser.desktop\n";

        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root / "no-system-data").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root / "no-system-config").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        fs::remove(opened_file_);
        fs::remove(status_file());
    }

    static fs::path status_file() { return fs::path(opened_file_.string() + ".status"); }

    // The address the recorder was started with (it renames its file into place when done).
    static std::string wait_for_opened_address() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(opened_file_) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return read_file(opened_file_);
    }
    static std::string read_file(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static test_support::TempDir* dir_;
    static fs::path opened_file_;
};
test_support::TempDir* GioBrowserLauncherTest::dir_ = nullptr;
fs::path GioBrowserLauncherTest::opened_file_;

TEST_F(GioBrowserLauncherTest, StartsTheDefaultHandlerWithTheAddressAsOneArgument) {
    platform::GioBrowserLauncher launcher;
    const std::string address = "https://example.com/a%20b/?q=1&r=two%20words#part";
    ASSERT_TRUE(launcher.open(address).has_value());
    EXPECT_EQ(wait_for_opened_address(), address + "\n");
}

// The launcher may be called from any thread, and a new process takes the signal mask of the
// thread that starts it and the ignored signals of the process: a browser started from a thread
// that blocks the quit signals, by a process that ignores one, must still end on them, so that a
// logout or `kill` ends it.
TEST_F(GioBrowserLauncherTest, StartsTheBrowserWithTheQuitSignalsUnblockedFromAnyThread) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGHUP, &ignore, &previous);
    std::expected<void, std::string> result;
    std::thread blocking([&] {
        test_support::block_quit_signals_in_this_thread();
        platform::GioBrowserLauncher launcher;
        result = launcher.open("https://example.com/");
    });
    blocking.join();
    sigaction(SIGHUP, &previous, nullptr);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(wait_for_opened_address(), "https://example.com/\n");
    const std::string status = read_file(status_file());
    EXPECT_EQ(test_support::status_mask(status, "SigBlk") & test_support::quit_signal_bits, 0U)
        << status;
    EXPECT_EQ(test_support::status_mask(status, "SigIgn") & test_support::quit_signal_bits, 0U)
        << status;
}

TEST_F(GioBrowserLauncherTest, ReportsAnAddressThatNoHandlerTakes) {
    platform::GioBrowserLauncher launcher;
    auto result = launcher.open("yelt-no-such-handler://example/");
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace yelt
