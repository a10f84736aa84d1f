#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/gio_browser_launcher.hpp"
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

        const fs::path recorder = root / "record-address";
        std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file_.string()
                                << ".part'\nmv '" << opened_file_.string() << ".part' '"
                                << opened_file_.string() << "'\n";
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

    // The address the recorder was started with (it renames its file into place when done).
    static std::string wait_for_opened_address() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(opened_file_) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(opened_file_);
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

TEST_F(GioBrowserLauncherTest, ReportsAnAddressThatNoHandlerTakes) {
    platform::GioBrowserLauncher launcher;
    auto result = launcher.open("yelt-no-such-handler://example/");
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace yelt
