#include "original_save/recovery_event.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "original_save/recovery_scan.hpp"
#include "original_save/recovery_scan_at_start.hpp"
#include "original_save/startup_recovery_report.hpp"
#include "original_save/store/save_cleanup.hpp"
#include "platform/blocking_check.hpp"
#include "store/staged_save_fixture.hpp"
#include "support/allow_all_authority.hpp"
#include "support/call_thread.hpp"
#include "support/headless_app.hpp"
#include "support/private_home.hpp"
#include "support/running_app.hpp"
#include "window/app_builder.hpp"
#include "window/path_resolver.hpp"

namespace yelt::original_save {
namespace {

namespace fs = std::filesystem;
using test_fixture::SaveFiles;
using test_support::RunningApp;
using window::EmittedEvent;

// The recovery events sent so far, each as its list of messages.
std::vector<Json> recovery_payloads(window::HeadlessBackend& backend) {
    std::vector<Json> payloads;
    for (const auto& event : backend.emitted(recovery_event)) {
        payloads.push_back(event.payload);
    }
    return payloads;
}

// Subscribes the page of `label` to the recovery event through the event plugin; returns the
// subscription's id once what the subscription set going has run on the loop.
std::uint64_t listen_to_recovery(RunningApp& app, const std::string& label) {
    auto answer = app.invoke("plugin:event|listen", {{"event", recovery_event}}, label);
    EXPECT_TRUE(answer && answer->ok) << (answer ? answer->value.dump() : "no answer");
    app.backend().run_on_loop([] {});
    return answer && answer->ok ? answer->value.get<std::uint64_t>() : 0;
}

// A page that loads in the web view `label` and subscribes to the recovery event through the
// event plugin once the load has finished, as the interface's start page does from its module
// script.
std::uint64_t load_then_listen(RunningApp& app, const std::string& label) {
    app.backend().load_page(label, "yelt://localhost/");
    return listen_to_recovery(app, label);
}

// An application with the two stores and the three hooks, and the windows "main" and "second".
class RecoveryHooks : public ::testing::Test {
  public:
    static window::AppBuilder builder() {
        window::AppBuilder made;
        made.manage(std::make_shared<OriginalSaves>());
        made.manage(std::make_shared<ExportSaves>());
        made.manage(std::make_shared<StartupRecoveryReport>());
        made.on_page_load(recover_saves_on_page_load);
        made.on_window_event(recover_saves_on_window_destroyed);
        made.on_page_listen(recover_saves_on_page_listen);
        return made;
    }

    Guarded<SaveStore>& originals() { return *app_.handle().state<OriginalSaves>().store; }
    Guarded<SaveStore>& exports() { return *app_.handle().state<ExportSaves>().store; }

    // Puts a staged session of `owner` into the store; when `failing`, its clean-up cannot
    // complete. Returns the message an incomplete clean-up gives.
    std::string stage(Guarded<SaveStore>& store, const std::string& id, const std::string& owner,
                      bool failing) {
        auto session = files_.staged_session(owner);
        std::string message = cleanup_incomplete_message(*session.staged());
        if (failing) {
            fs::create_hard_link(files_.staging_path(*session.staged()),
                                 files_.destination() / ("link-" + id));
        }
        put_save_session(**store.lock(), id, std::move(session));
        return message;
    }

    void destroy(const std::string& label) {
        app_.backend().close_window(label);
        for (int turn = 0; turn < 3; ++turn) {
            app_.backend().run_on_loop([] {});
        }
    }

    // Waits for the clean-ups the hooks handed to the call thread.
    void settle() { test_support::wait_for_call_thread(app_.handle()); }

    SaveFiles files_;
    RunningApp app_{builder(),
                    RunningApp::Options{{"main", "second"}, test_support::allow_all_context()}};
};

TEST_F(RecoveryHooks, AStartedPageLoadOrADestroyedWindowEndsOnlyThatWindowsSessions) {
    struct Case {
        const char* name;
        std::function<void(RecoveryHooks&)> act;
        bool main_ends;
        bool second_ends;
    };
    const std::vector<Case> cases = {
        // Only a load that starts and a window that is gone end sessions.
        {"main finishes a load",
         [](RecoveryHooks& t) {
             t.app_.backend().run_on_loop([&t] {
                 t.app_.backend().host()->page_load(
                     "main",
                     window::PageLoad{"yelt://localhost/", window::PageLoadEvent::Finished});
             });
         },
         false, false},
        {"second is asked to close",
         [](RecoveryHooks& t) {
             t.app_.backend().run_on_loop([&t] {
                 t.app_.backend().host()->window_event(
                     "second", window::WindowEvent{window::WindowEventKind::CloseRequested});
             });
         },
         false, false},
        {"main reloads",
         [](RecoveryHooks& t) { t.app_.backend().load_page("main", "yelt://localhost/"); }, true,
         false},
        {"second loads a page",
         [](RecoveryHooks& t) { t.app_.backend().load_page("second", "yelt://localhost/"); }, false,
         true},
        {"second is destroyed", [](RecoveryHooks& t) { t.destroy("second"); }, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto* store : {&originals(), &exports()}) {
            (*store->lock())->sessions.clear();
        }
        stage(originals(), "m", "main", false);
        put_save_session(**exports().lock(), "r", SaveSession{"main"});
        stage(originals(), "s", "second", false);

        c.act(*this);
        settle();
        EXPECT_EQ((*originals().lock())->sessions.contains("m"), !c.main_ends);
        EXPECT_EQ((*exports().lock())->sessions.contains("r"), !c.main_ends);
        EXPECT_EQ((*originals().lock())->sessions.contains("s"), !c.second_ends);
        // A clean-up that completes sends nothing.
        EXPECT_TRUE(app_.backend().emitted(recovery_event).empty());
    }
    // The ended staged saves took their files with them; the one left holds its own.
    EXPECT_EQ(test_fixture::names_in(files_.destination()).size(), 1U);
}

TEST_F(RecoveryHooks, IncompleteCleanupsOfOneStoreAreSentAsOneEventExportsFirst) {
    std::vector<std::string> original_messages = {stage(originals(), "a", "main", true),
                                                  stage(originals(), "b", "main", true)};
    std::string export_message = stage(exports(), "c", "main", true);
    stage(originals(), "d", "second", true);

    load_then_listen(app_, "main");
    settle();
    auto payloads = recovery_payloads(app_.backend());
    // One event per store; the subscription afterwards repeats nothing.
    ASSERT_EQ(payloads.size(), 2U);
    EXPECT_EQ(payloads[0], Json(std::vector<std::string>{export_message}));
    auto originals_sent = payloads[1].get<std::vector<std::string>>();
    std::sort(originals_sent.begin(), originals_sent.end());
    std::sort(original_messages.begin(), original_messages.end());
    EXPECT_EQ(originals_sent, original_messages);
    EXPECT_EQ((*originals().lock())->pending_messages, payloads[1].get<std::vector<std::string>>());
    EXPECT_TRUE((*originals().lock())->sessions.contains("d"));
}

// A hook that is to return at once is called held only after this long: a guard against a test
// that hangs, far beyond any machine's slowness, never a measure of speed.
constexpr auto hang_guard = std::chrono::seconds(30);

bool returned(std::future<void>& running) {
    return running.wait_for(hang_guard) == std::future_status::ready;
}

// Another thread holds the store's lock, as a chunk or a finish does while the disk stalls. The
// hook returns all the same with the window's session ended (no command can take it any more),
// and the clean-up, with its event, follows once the lock is free.
TEST_F(RecoveryHooks, AHookWhileTheStoreIsHeldReturnsAndTheCleanUpFollowsTheRelease) {
    struct Case {
        const char* name;
        std::function<void(RecoveryHooks&)> act;
    };
    // Destroying main comes last: nothing loads in main after that.
    const Case cases[] = {
        {"main starts a load that never commits",
         [](RecoveryHooks& t) {
             t.app_.backend().load_without_commit("main", "https://example.com/no-content");
         }},
        {"main is destroyed",
         [](RecoveryHooks& t) {
             t.destroy("main");
         }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "held-" + std::to_string(++round);
        const std::string message = stage(originals(), id, "main", /*failing=*/true);
        const std::size_t sent_before = recovery_payloads(app_.backend()).size();
        std::future<void> hook;
        {
            auto held = originals().lock();
            ASSERT_TRUE(held.has_value());
            hook = std::async(std::launch::async, [&] { c.act(*this); });
            EXPECT_TRUE(returned(hook)) << "the hook waited for the store's lock";
            EXPECT_TRUE(app_.handle().state<OriginalSaves>().ledger->ended(id));
            auto taken = take_save_session(**held, "main", id);
            EXPECT_FALSE(taken.has_value());
            if (!taken) {
                EXPECT_EQ(taken.error(), session_unavailable);
            }
            EXPECT_TRUE((*held)->sessions.contains(id));
            EXPECT_EQ(recovery_payloads(app_.backend()).size(), sent_before);
        }
        hook.get();
        settle();
        EXPECT_FALSE((*originals().lock())->sessions.contains(id));
        auto sent = recovery_payloads(app_.backend());
        EXPECT_EQ(std::vector<Json>(sent.begin() + static_cast<long>(sent_before), sent.end()),
                  std::vector<Json>{Json(std::vector<std::string>{message})});
        EXPECT_EQ((*originals().lock())->pending_messages, std::vector<std::string>{message});
        (*originals().lock())->pending_messages.clear();
    }
}

// A window that owns no session, as every consent window is, takes neither store's lock when a
// page loads in it or when it is destroyed, and hands the call thread nothing that would: both
// locks are held here throughout, by another thread, while main's sessions stay as they were.
TEST_F(RecoveryHooks, AWindowWithoutSessionsTakesNoStoreLock) {
    stage(originals(), "m", "main", false);
    put_save_session(**exports().lock(), "r", SaveSession{"main"});
    std::future<void> hooks;
    std::future<void> call_thread;
    {
        auto held_originals = originals().lock();
        auto held_exports = exports().lock();
        hooks = std::async(std::launch::async, [this] {
            app_.backend().load_without_commit("second", "https://login.example.com/");
            app_.backend().load_page("second", "https://login.example.com/consent");
            destroy("second");
        });
        EXPECT_TRUE(returned(hooks)) << "a hook waited for a store's lock";
        call_thread = std::async(std::launch::async, [this] { settle(); });
        EXPECT_TRUE(returned(call_thread)) << "the call thread waits for a store's lock";
        EXPECT_TRUE((*held_originals)->sessions.contains("m"));
        EXPECT_TRUE((*held_exports)->sessions.contains("r"));
    }
    hooks.get();
    call_thread.get();
    EXPECT_FALSE(app_.handle().state<OriginalSaves>().ledger->ended("m"));
    EXPECT_FALSE(app_.handle().state<ExportSaves>().ledger->ended("r"));
    EXPECT_EQ(test_fixture::names_in(files_.destination()).size(), 1U);
}

TEST_F(RecoveryHooks, APoisonedStoreIsSkippedAndTheOtherStillServed) {
    stage(originals(), "a", "main", false);
    std::string message = stage(exports(), "b", "main", true);
    (*originals().lock()).poison();
    destroy("main");
    settle();
    EXPECT_EQ(recovery_payloads(app_.backend()),
              std::vector<Json>{Json(std::vector<std::string>{message})});
    auto poisoned = originals().lock();
    ASSERT_FALSE(poisoned.has_value());
    EXPECT_EQ((*poisoned.error().guard).sessions.size(), 1U);
}

// The start-up scan as setup runs it, over leftovers placed in the cache directory beforehand.
TEST(RecoveryAtStart, SendsEachStoresOutcomeAndTheFirstListeningPageGetsItOnce) {
    test_support::PrivateHome home;
    RunningApp app(RecoveryHooks::builder(),
                   RunningApp::Options{{"main", "second"}, test_support::allow_all_context()});
    ASSERT_TRUE(app.started());
    auto cache = app.handle().path().app_cache_dir();
    ASSERT_TRUE(cache.has_value());
    // The original store's directory is not private; the export store has one record to review.
    fs::create_directories(*cache / "original-save-recovery-v1");
    fs::permissions(*cache / "original-save-recovery-v1", fs::perms(0755));
    fs::create_directories(*cache / "export-save-recovery-v1");
    fs::permissions(*cache / "export-save-recovery-v1", fs::perms(0700));
    const fs::path record = *cache / "export-save-recovery-v1" /
                            ".yelt-original-0123456789abcdef0123456789abcdef.part.json";
    {
        std::ofstream(record) << "not a record";
        fs::permissions(record, fs::perms(0600));
    }

    app.backend().run_on_loop([&] {
        // As setup runs it: its scan is the file work the window thread is allowed.
        platform::ScopedAllowBlocking as_setup;
        recover_saves_at_start(app.handle());
    });
    const Json startup = Json::array(
        {Json(std::vector<std::string>{"Original recovery is not private to this Windows user."}),
         Json(std::vector<std::string>{std::string(recovery_needs_review_prefix) + record.native() +
                                       "."})});
    EXPECT_EQ(Json(recovery_payloads(app.backend())), startup);
    EXPECT_FALSE(
        (*app.handle().state<OriginalSaves>().store->lock())->recovery_directory.has_value());
    EXPECT_EQ((*app.handle().state<ExportSaves>().store->lock())->recovery_directory,
              *cache / "export-save-recovery-v1");

    // A page that loads without listening hears nothing; the report waits for one that listens.
    app.backend().load_page("second", "yelt://localhost/");
    EXPECT_EQ(recovery_payloads(app.backend()).size(), 2U);
    // The start page subscribes once its load has finished, and hears the report at once.
    const auto subscription = load_then_listen(app, "main");
    auto sent = app.backend().emitted(recovery_event);
    ASSERT_EQ(sent.size(), 4U);
    for (std::size_t i = 2; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].payload, startup[i - 2]);
        EXPECT_EQ(sent[i].targets,
                  (std::vector<window::EventListeners::Target>{{"main", subscription}}));
    }
    // Later subscriptions and loads of the run, in the same page or another, are not told again.
    listen_to_recovery(app, "main");
    listen_to_recovery(app, "second");
    load_then_listen(app, "main");
    app.backend().load_page("second", "yelt://localhost/");
    EXPECT_EQ(recovery_payloads(app.backend()).size(), 4U);
}

TEST(RecoveryAtStart, APageThatAlreadyListensIsToldOnlyOnce) {
    test_support::PrivateHome home;
    RunningApp app(RecoveryHooks::builder(), {.context = test_support::allow_all_context()});
    ASSERT_TRUE(app.started());
    auto cache = app.handle().path().app_cache_dir();
    ASSERT_TRUE(cache.has_value());
    fs::create_directories(*cache / "original-save-recovery-v1");
    fs::permissions(*cache / "original-save-recovery-v1", fs::perms(0755));
    // The page subscribed before the scan ran: it hears the scan's event as it is sent, and
    // neither a later subscription nor a later load sends it again.
    const auto subscription = listen_to_recovery(app, "main");
    app.backend().run_on_loop([&] {
        // As setup runs it: its scan is the file work the window thread is allowed.
        platform::ScopedAllowBlocking as_setup;
        recover_saves_at_start(app.handle());
    });
    listen_to_recovery(app, "main");
    app.backend().load_page("main", "yelt://localhost/");
    listen_to_recovery(app, "main");
    auto sent = app.backend().emitted(recovery_event);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(
        sent[0].payload,
        Json(std::vector<std::string>{"Original recovery is not private to this Windows user."}));
    EXPECT_EQ(sent[0].targets,
              (std::vector<window::EventListeners::Target>{{"main", subscription}}));
}

// A poisoned store is reported alone, as one event, and not scanned; the other store is.
TEST(RecoveryAtStart, APoisonedStoreGivesExactlyOneEventAndTheOtherIsScanned) {
    struct Case {
        const char* name;
        bool original_poisoned;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"originals poisoned", true, "Original saving is unavailable."},
        {"exports poisoned", false, "Export saving is unavailable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::PrivateHome home;
        RunningApp app(RecoveryHooks::builder(), {.context = test_support::allow_all_context()});
        ASSERT_TRUE(app.started());
        auto poisoned = c.original_poisoned ? app.handle().state<OriginalSaves>().store
                                            : app.handle().state<ExportSaves>().store;
        auto healthy = c.original_poisoned ? app.handle().state<ExportSaves>().store
                                           : app.handle().state<OriginalSaves>().store;
        (*poisoned->lock()).poison();
        app.backend().run_on_loop([&] {
            // As setup runs it: its scan is the file work the window thread is allowed.
            platform::ScopedAllowBlocking as_setup;
            recover_saves_at_start(app.handle());
        });
        EXPECT_EQ(recovery_payloads(app.backend()),
                  std::vector<Json>{Json(std::vector<std::string>{c.message})});
        EXPECT_FALSE(poisoned->lock().error().guard->recovery_directory.has_value());
        auto scanned = healthy->lock();
        ASSERT_TRUE(scanned.has_value());
        EXPECT_TRUE((*scanned)->recovery_directory.has_value());
        EXPECT_TRUE((*scanned)->pending_messages.empty());
    }
}

// The cache folder is the program's own choice: a link above it (a home folder reached as
// /home -> /var/home) keeps original saves available, while a link in the recovery directory's
// own place is still refused.
TEST(RecoveryAtStart, ALinkOnTheWayToTheCacheFolderIsFollowedButNotOneInItsPlace) {
    struct Case {
        const char* name;
        bool recovery_directory_linked;
    };
    for (const Case c :
         {Case{"home folder through a link", false}, Case{"recovery directory is a link", true}}) {
        SCOPED_TRACE(c.name);
        test_support::PrivateHome home;
        fs::create_directories(home.home() / "var/home/member");
        fs::create_directory_symlink(home.home() / "var/home", home.home() / "home");
        const fs::path linked_cache = home.home() / "home/member/.cache";
        ASSERT_EQ(::setenv("XDG_CACHE_HOME", linked_cache.c_str(), 1), 0);
        RunningApp app(RecoveryHooks::builder(), {.context = test_support::allow_all_context()});
        ASSERT_TRUE(app.started());
        auto cache = app.handle().path().app_cache_dir();
        ASSERT_TRUE(cache.has_value());
        ASSERT_EQ(cache->parent_path(), linked_cache);
        const fs::path real_cache = home.home() / "var/home/member/.cache" / cache->filename();
        if (c.recovery_directory_linked) {
            fs::create_directories(real_cache / "elsewhere");
            fs::permissions(real_cache / "elsewhere", fs::perms(0700));
            fs::create_directory_symlink(real_cache / "elsewhere",
                                         real_cache / "original-save-recovery-v1");
        }

        app.backend().run_on_loop([&] {
            // As setup runs it: its scan is the file work the window thread is allowed.
            platform::ScopedAllowBlocking as_setup;
            recover_saves_at_start(app.handle());
        });
        auto originals = app.handle().state<OriginalSaves>().store->lock();
        ASSERT_TRUE(originals.has_value());
        if (c.recovery_directory_linked) {
            const std::vector<std::string> refused{
                "Original save identity is unavailable or the destination is unsupported."};
            EXPECT_EQ(recovery_payloads(app.backend()), std::vector<Json>{Json(refused)});
            EXPECT_FALSE((*originals)->recovery_directory.has_value());
            EXPECT_EQ((*originals)->pending_messages, refused);
        } else {
            EXPECT_TRUE(recovery_payloads(app.backend()).empty());
            EXPECT_EQ((*originals)->recovery_directory, real_cache / "original-save-recovery-v1");
            EXPECT_TRUE((*originals)->pending_messages.empty());
            EXPECT_TRUE(fs::is_directory(real_cache / "original-save-recovery-v1"));
        }
    }
}

TEST(RecoveryAtStart, TheProgramsSetupSendsNothingWhenNothingWasLeft) {
    test_support::HeadlessApp app;
    ASSERT_TRUE(app.started());
    EXPECT_TRUE(app.backend().emitted(recovery_event).empty());
    for (auto store :
         {app.handle().state<OriginalSaves>().store, app.handle().state<ExportSaves>().store}) {
        auto locked = store->lock();
        EXPECT_TRUE((*locked)->recovery_directory.has_value());
        EXPECT_TRUE((*locked)->pending_messages.empty());
    }
}

}  // namespace
}  // namespace yelt::original_save
