/*
 * Checks the background watcher that expires idle save sessions and tells the application about
 * clean-ups that stayed incomplete. Most tests call a single round directly with a chosen time, so
 * that no waiting is needed; its result says whether the watcher should go on. The others start
 * real threads and use the reference count of the store to show that a sleeping watcher does not
 * keep it alive.
 */
#include "original_save/recovery_watcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "original_save/recovery_event.hpp"
#include "original_save/store/save_cleanup.hpp"
#include "store/staged_save_fixture.hpp"
#include "support/allow_all_authority.hpp"
#include "support/running_app.hpp"
#include "window/app_builder.hpp"

namespace yelt::original_save {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_fixture::SaveFiles;
using test_support::RunningApp;

class RecoveryWatcher : public ::testing::Test {
  public:
    RecoveryWatch watch() { return RecoveryWatch{window::WeakAppHandle(app_.handle()), store_}; }
    std::vector<window::EmittedEvent> events() { return app_.backend().emitted(recovery_event); }

    SaveFiles files_;
    SharedSaveStore store_ = new_save_store();
    RunningApp app_{window::AppBuilder{}, {.context = test_support::allow_all_context()}};
};

// An expired session disappears from the store whether or not its clean-up worked, but an event is
// sent only when something is left to review. With 119 s kept and 121 s expired, the limit lies
// between the two.
TEST_F(RecoveryWatcher, ARoundExpiresIdleSessionsAndSendsOnlyWhatNeedsReview) {
    struct Case {
        const char* name;
        MonotonicClock::duration idle;
        bool cleanup_fails;
        bool expires;
    };
    const std::vector<Case> cases = {
        {"active", 119s, false, false},
        {"idle, cleaned up", 125s, false, true},
        {"idle, clean-up incomplete", 121s, true, true},
    };
    const auto now = MonotonicClock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The application collects events across all cases, so each case compares with the count
        // before its own round.
        auto before = events().size();
        auto session = files_.staged_session("main", now - c.idle);
        // Has to be taken now, because the session is moved into the store below.
        std::string message = cleanup_incomplete_message(*session.staged());
        if (c.cleanup_fails) {
            // A second name for the staging file is what keeps the clean-up from completing.
            fs::create_hard_link(files_.staging_path(*session.staged()),
                                 files_.destination() / "link");
        }
        (*store_->lock())->sessions.insert_or_assign("id", std::move(session));

        EXPECT_TRUE(watch_round(watch(), now));
        EXPECT_EQ((*store_->lock())->sessions.contains("id"), !c.expires);
        auto sent = events();
        if (c.cleanup_fails) {
            ASSERT_EQ(sent.size(), before + 1);
            EXPECT_EQ(sent.back().payload, Json(std::vector<std::string>{message}));
        } else {
            EXPECT_EQ(sent.size(), before);
        }
    }
}

TEST_F(RecoveryWatcher, APoisonedStoreIsLeftAloneAndTheWatcherGoesOn) {
    // An hour of idling would normally expire the session, so its survival shows that the round
    // did not touch the poisoned store.
    const auto now = MonotonicClock::now();
    (*store_->lock())->sessions.emplace("id", files_.staged_session("main", now - 1h));
    (*store_->lock()).poison();
    EXPECT_TRUE(watch_round(watch(), now));
    // Locking now gives an error, but that error carries the guard, through which the sessions can
    // still be counted.
    EXPECT_EQ((*store_->lock().error().guard).sessions.size(), 1U);
}

TEST_F(RecoveryWatcher, ARoundEndsTheWatcherOnceTheStoreOrTheApplicationIsGone) {
    // An empty weak reference behaves like one whose target is gone. Either one missing is enough
    // to end the watcher.
    EXPECT_FALSE(watch_round(RecoveryWatch{window::WeakAppHandle(app_.handle()), WeakSaveStore{}},
                             MonotonicClock::now()));
    EXPECT_FALSE(watch_round(RecoveryWatch{{}, store_}, MonotonicClock::now()));
}

TEST_F(RecoveryWatcher, TheThreadNeverKeepsTheStoreAliveAndEndsWhenItGoes) {
    // Between rounds a watcher holds no reference of its own; a stop cuts its sleep short.
    auto sleeping = start_recovery_watcher(watch(), 24h);
    ASSERT_TRUE(sleeping.has_value());
    EXPECT_EQ(store_.use_count(), 1);
    sleeping->request_stop();
    sleeping->join();

    auto started = start_recovery_watcher(watch(), 1ms);
    ASSERT_TRUE(started.has_value());
    // Drops the last owning reference, so the thread's weak one no longer leads to a store.
    store_.reset();
    // Returns once a round has found the store gone.
    started->join();
}

TEST(RecoveryWatchers, BelongToTheirStoresAndHoldNeitherStore) {
    window::AppBuilder builder;
    builder.manage(std::make_shared<OriginalSaves>());
    builder.manage(std::make_shared<ExportSaves>());
    RunningApp app(std::move(builder), {.context = test_support::allow_all_context()});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(start_recovery_watchers(app.handle()).has_value());
    for (auto* watcher : {&app.handle().state<OriginalSaves>().watcher,
                          &app.handle().state<ExportSaves>().watcher}) {
        EXPECT_TRUE(watcher->running());
    }
    // A count of one means that only the managed state owns the store while its watcher runs.
    EXPECT_EQ(app.handle().state<OriginalSaves>().store.use_count(), 1);
    EXPECT_EQ(app.handle().state<ExportSaves>().store.use_count(), 1);
}

}  // namespace
}  // namespace yelt::original_save
