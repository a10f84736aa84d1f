/*
 * Starts the whole program on the headless backend, once for each edition identifier, and checks
 * what setup leaves behind: its windows, the exit status, the recovery events and the running
 * watchers. Files that setup has to find are planted in the before_build hook, because the scans
 * have already run when the HeadlessApp constructor hands control back to the test. The events are
 * then read twice from the backend's record, first as setup emitted them and again after a page
 * has subscribed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "original_save/recovery_event.hpp"
#include "original_save/recovery_scan.hpp"
#include "original_save/store/save_store.hpp"
#include "platform/known_folders.hpp"
#include "support/headless_app.hpp"
#include "support/stderr_capture.hpp"

namespace yelt {
namespace {

using test_support::HeadlessApp;

TEST(Setup, EveryKnownEditionStartsWithItsMainWindow) {
    for (const char* id : {"io.yelt.desktop", "io.yelt.desktop.qualification",
                           "io.yelt.desktop.malkor-reviewer", "io.yelt.desktop.sandbox"}) {
        HeadlessApp app(HeadlessApp::Options{id, {}, {}});
        ASSERT_TRUE(app.started()) << id;
        EXPECT_EQ(app.backend().window_labels(), std::vector<std::string>{"main"}) << id;
        auto main = app.backend().window("main");
        ASSERT_TRUE(main);
        EXPECT_TRUE(main->spec().on_navigation) << id;
        EXPECT_TRUE(main->spec().on_new_window) << id;
    }
}

// The identifier has to match exactly: another suffix, other letter case or one trailing space is
// enough to fail the start.
TEST(Setup, UnknownEditionFailsAfterTheWindowOpened) {
    for (const char* id : {"io.yelt.desktop.other", "IO.YELT.DESKTOP", "io.yelt.desktop "}) {
        // The capture has to be in place before the program starts, and it is read only after the
        // exit, when the message has been written.
        test_support::StderrCapture captured;
        HeadlessApp app(HeadlessApp::Options{id, {}, {}});
        EXPECT_FALSE(app.started()) << id;
        EXPECT_NE(app.wait_for_exit(), 0) << id;
        EXPECT_EQ(app.backend().created_labels(), std::vector<std::string>{"main"}) << id;
        EXPECT_NE(captured.finish().find("This Yelt bundle has no approved credential namespace."),
                  std::string::npos)
            << id;
    }
}

// Leftovers of an earlier run in both recovery directories, put there before the program starts:
// setup scans OriginalSaves, then ExportSaves, then starts the watchers, ExportSaves first.
TEST(Setup, ScansOriginalsThenExportsThenStartsTheWatchersExportsFirst) {
    namespace fs = std::filesystem;
    const std::string id = "io.yelt.desktop.qualification";
    // Filled in by the hook below and read again for the expected message, so the hook captures it
    // by reference.
    fs::path record;
    HeadlessApp::Options options{id, {}, {}};
    options.before_build = [&](const window::AppBuilder&) {
        const auto cache = platform::app_cache_dir(id);
        fs::create_directories(cache / "original-save-recovery-v1");
        // Mode 0755 lets other users read the folder, which is what draws the "not private" event.
        // The export folder gets 0700, so its scan goes on to the record inside.
        fs::permissions(cache / "original-save-recovery-v1", fs::perms(0755));
        fs::create_directories(cache / "export-save-recovery-v1");
        fs::permissions(cache / "export-save-recovery-v1", fs::perms(0700));
        record = cache / "export-save-recovery-v1" /
                 ".yelt-original-0123456789abcdef0123456789abcdef.part.json";
        std::ofstream(record) << "not a record";
        fs::permissions(record, fs::perms(0600));
    };
    HeadlessApp app(options);
    ASSERT_TRUE(app.started());
    std::vector<Json> sent;
    for (const auto& event : app.backend().emitted(original_save::recovery_event)) {
        sent.push_back(event.payload);
    }
    // The vector compares order as well as content, so the originals' event must come before the
    // exports' one.
    EXPECT_EQ(
        sent,
        (std::vector<Json>{
            Json(
                std::vector<std::string>{"Original recovery is not private to this Windows user."}),
            Json(std::vector<std::string>{std::string(original_save::recovery_needs_review_prefix) +
                                          record.native() + "."}),
        }));
    // Nothing listened while setup ran; the start page subscribes after its load has finished
    // and hears both events once, and a second subscription hears nothing more.
    app.backend().load_page("main", "yelt://localhost/index.html");
    for (int subscription = 0; subscription < 2; ++subscription) {
        auto answer = app.invoke("plugin:event|listen", {{"event", original_save::recovery_event}});
        ASSERT_TRUE(answer && answer->ok);
        // Running an empty task on the loop lets work queued by the subscription finish before the
        // events are counted.
        app.backend().run_on_loop([] {});
    }
    auto heard = app.backend().emitted(original_save::recovery_event);
    // Two events from setup and two delivered to the first subscription make four; a replay to the
    // second subscription would make six.
    ASSERT_EQ(heard.size(), 4U);
    for (std::size_t i = 0; i < heard.size(); ++i) {
        // Entries 2 and 3 must repeat payloads 0 and 1. Setup's own emits had no listener and so
        // no target, while each replayed event has exactly one.
        EXPECT_EQ(heard[i].payload, sent[i % 2]);
        EXPECT_EQ(heard[i].targets.size(), i < 2 ? 0U : 1U);
    }
    const auto& originals = app.handle().state<original_save::OriginalSaves>().watcher;
    const auto& exports = app.handle().state<original_save::ExportSaves>().watcher;
    ASSERT_TRUE(originals.running());
    ASSERT_TRUE(exports.running());
    // The smaller time is the earlier start; the comparison is strict, so equal times fail too.
    EXPECT_LT(exports.held_since(), originals.held_since());
}

}  // namespace
}  // namespace yelt
