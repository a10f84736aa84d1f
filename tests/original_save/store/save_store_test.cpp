/*
 * Checks the life of save sessions in a store: reserving, taking, putting back, expiring and
 * abandoning them, and dropping the store itself. Sessions are either reserved, with no files yet,
 * or staged, with a staging file and a recovery record on disk, so the tests look at both the
 * session map and the directories. Reserving and taking first expire idle sessions. A clean-up
 * that fails ends its session all the same, but its message is returned and also kept in
 * pending_messages, which blocks later reservations.
 */
#include "original_save/store/save_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "original_save/store/save_cleanup.hpp"
#include "staged_save_fixture.hpp"

namespace yelt::original_save {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_fixture::SaveFiles;

// Upper-case digits are refused, and so is the empty string that reserve_ok gives after a failure.
bool is_session_id(const std::string& id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Reports a refusal without stopping the test and then returns an empty id. The error is read only
// when there is one, since error() on a result holding a value is undefined.
std::string reserve_ok(SaveStore& store, std::string_view owner) {
    auto id = reserve_save_session(store, owner);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error());
    return id.value_or("");
}

// Makes the staged session's clean-up fail: a second name for its staging file.
void block_cleanup(SaveFiles& files, const SaveSession& session) {
    // The session must be staged, as staged() is dereferenced. The link name is fixed, so a second
    // call with the same SaveFiles would throw.
    fs::create_hard_link(files.staging_path(*session.staged()), files.destination() / "link");
}

// Sixteen bytes give two digits each: a last byte of 0x0a becomes "0a" after thirty zeros, and
// 0xAB becomes "ab".
TEST(SessionId, IsThirtyTwoLowercaseHexDigitsWithLeadingZerosKept) {
    std::array<std::uint8_t, 16> small{};
    small[15] = 0x0a;
    EXPECT_EQ(session_id_text(small), "0000000000000000000000000000000a");
    std::array<std::uint8_t, 16> large{};
    large.fill(0xAB);
    EXPECT_EQ(session_id_text(large), "abababababababababababababababab");
    std::string first = new_session_id().value();
    EXPECT_TRUE(is_session_id(first)) << first;
    EXPECT_NE(first, new_session_id().value());
}

TEST(ReserveSaveSession, AdmitsOneSessionPerWindowAndTwoPerStore) {
    struct Step {
        const char* owner;
        bool admitted;
    };
    // The second "main" is refused because that window has a session already, "third" because two
    // sessions are open, and the last "main" on both counts. All get the same text.
    const std::vector<Step> steps = {
        {"main", true}, {"main", false}, {"other", true}, {"third", false}, {"main", false}};
    auto shared = new_save_store();
    auto store = shared->lock();
    ASSERT_TRUE(store.has_value());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.owner);
        auto id = reserve_save_session(**store, step.owner);
        if (step.admitted) {
            ASSERT_TRUE(id.has_value());
            EXPECT_TRUE(is_session_id(*id));
            const auto& session = (*store)->sessions.at(*id);
            EXPECT_EQ(session.owner, step.owner);
            EXPECT_TRUE(session.is_reserved());
        } else {
            EXPECT_EQ(id, std::unexpected(std::string(save_already_open)));
        }
    }
    // The three refusals left nothing behind in the map.
    EXPECT_EQ((*store)->sessions.size(), 2U);
}

// Pending messages block a reservation even in a store without sessions, and the caller gets them
// as the error text.
TEST(ReserveSaveSession, IsRefusedWithEveryPendingMessageJoinedByOneBlank) {
    SaveStore store;
    store.pending_messages = {"First needs review.", "Second needs review."};
    EXPECT_EQ(reserve_save_session(store, "main"),
              std::unexpected(std::string("First needs review. Second needs review.")));
    EXPECT_TRUE(store.sessions.empty());
}

TEST(ExpireIdleSessions, EndsStagedSessionsIdleForWholeTwoMinutesOnly) {
    struct Case {
        const char* name;
        bool staged;
        MonotonicClock::duration idle;
        bool expires;
    };
    // The limit includes 120 s itself and is compared unrounded: one nanosecond less keeps the
    // session. A negative idle time must not count as a long one, and a reserved session does not
    // expire even after a day.
    const std::vector<Case> cases = {
        {"staged, 119.9 s", true, 119900ms, false},
        {"staged, 119.999999999 s", true, 120s - 1ns, false},
        {"staged, 120.0 s", true, 120s, true},
        {"staged, an hour", true, 1h, true},
        {"staged, clock reads earlier", true, -5s, false},
        {"reserved, a day", false, 24h, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SaveFiles files;
        SaveStore store;
        // One reading serves both the session's time and the expiry call, so the idle time is
        // exactly c.idle. A second reading would push the cases just below the limit over it.
        const auto now = MonotonicClock::now();
        SaveSession session{"main", ReservedSave{}, now - c.idle};
        if (c.staged) {
            session.state = files.stage();
        }
        store.sessions.emplace("id", std::move(session));

        EXPECT_TRUE(expire_idle_sessions(store, now).empty());
        EXPECT_EQ(store.sessions.contains("id"), !c.expires);
        // A reserved session never had a record, so the directory is empty in that case whether or
        // not anything expired.
        EXPECT_EQ(fs::is_empty(files.recovery()), !c.staged || c.expires);
        EXPECT_TRUE(store.pending_messages.empty());
    }
}

TEST(ExpireIdleSessions, AFailedCleanupIsReturnedAndBlocksTheNextReservation) {
    SaveFiles files;
    SaveStore store;
    store.sessions.emplace("idle", files.staged_session("main", MonotonicClock::now() - 121s));
    block_cleanup(files, store.sessions.at("idle"));
    // Built before the expiry, which destroys the session the text is made from.
    const std::string message = cleanup_incomplete_message(*store.sessions.at("idle").staged());

    EXPECT_EQ(expire_idle_sessions(store, MonotonicClock::now()),
              std::vector<std::string>{message});
    EXPECT_TRUE(store.sessions.empty());
    EXPECT_EQ(store.pending_messages, std::vector<std::string>{message});
    // No session is left to stand in the way here, so the refusal comes from the pending message
    // alone.
    EXPECT_EQ(reserve_save_session(store, "main"), std::unexpected(message));
}

TEST(ReserveSaveSession, ExpiresIdleSessionsFirst) {
    SaveFiles files;
    SaveStore store;
    // Without the expiry this session would make the reservation fail, since it belongs to the
    // same window.
    store.sessions.emplace("idle", files.staged_session("main", MonotonicClock::now() - 130s));
    reserve_ok(store, "main");
    EXPECT_FALSE(store.sessions.contains("idle"));
    EXPECT_TRUE(fs::is_empty(files.recovery()));
}

TEST(TakeSaveSession, HandsOutOnlyTheOwnersSessionAndRemovesIt) {
    SaveStore store;
    const std::string id = reserve_ok(store, "main");
    struct Case {
        const char* owner;
        std::string id;
    };
    // A foreign owner, an unknown id and an empty id get the same error, and the session stays in
    // the store each time.
    for (const auto& c : std::vector<Case>{{"other", id}, {"main", "0123"}, {"main", ""}}) {
        // The brackets make the inner sum a std::string first; two plain character pointers could
        // not be added.
        SCOPED_TRACE(c.owner + (" " + c.id));
        EXPECT_EQ(take_save_session(store, c.owner, c.id).error(), session_unavailable);
        EXPECT_TRUE(store.sessions.contains(id));
    }
    auto taken = take_save_session(store, "main", id);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->owner, "main");
    EXPECT_TRUE(store.sessions.empty());
    EXPECT_EQ(take_save_session(store, "main", id).error(), session_unavailable);
}

TEST(TakeSaveSession, ExpiresIdleSessionsFirst) {
    SaveFiles files;
    SaveStore store;
    // Exactly at the limit when stored, and the clock is read again later, so the session is at
    // least 120 s idle when taken.
    store.sessions.emplace("idle", files.staged_session("main", MonotonicClock::now() - 120s));
    EXPECT_EQ(take_save_session(store, "main", "idle").error(), session_unavailable);
    EXPECT_TRUE(fs::is_empty(files.destination()));
}

TEST(PutSaveSession, DropsAndCleansUpTheSessionItReplaces) {
    SaveFiles files;
    SaveStore store;
    store.sessions.emplace("id", files.staged_session("main"));
    auto replacing = files.staged_session("main");
    // Noted before the move, after which replacing no longer holds the staged save.
    const auto kept_record = replacing.staged()->record_path.filename();
    put_save_session(store, "id", std::move(replacing));
    EXPECT_EQ(store.sessions.size(), 1U);
    EXPECT_EQ(test_fixture::names_in(files.recovery()), std::vector<std::string>{kept_record});
}

TEST(AbandonSaveSession, AnswersByOwnerAndStateOfTheSession) {
    struct Case {
        const char* name;
        const char* caller;
        bool staged;
        bool cleanup_fails;
        bool unknown_id;
        std::optional<std::string> expected;  // "M" for the clean-up message
        bool session_stays;
    };
    // An unknown id gives no message, just like a successful end, while another window's session
    // is refused with a text and stays. A failed clean-up still removes the session.
    const std::vector<Case> cases = {
        {"unknown id", "main", true, false, true, std::nullopt, true},
        {"another window's", "other", true, false, false, std::string(session_of_another_window),
         true},
        {"reserved", "main", false, false, false, std::nullopt, false},
        {"staged", "main", true, false, false, std::nullopt, false},
        {"staged, clean-up fails", "main", true, true, false, "M", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SaveFiles files;
        SaveStore store;
        store.sessions.emplace("id", c.staged ? files.staged_session("main") : SaveSession{"main"});
        std::string message;
        if (c.staged) {
            // The text contains the record path, which exists only once the save is staged, so the
            // table holds "M" in its place.
            message = cleanup_incomplete_message(*store.sessions.at("id").staged());
        }
        if (c.cleanup_fails) {
            block_cleanup(files, store.sessions.at("id"));
        }
        auto answer = abandon_save_session(store, c.caller, c.unknown_id ? "nope" : "id");
        // An empty optional never equals "M", so the rows without a message pass through
        // unchanged.
        auto expected = c.expected == "M" ? std::optional(message) : c.expected;
        EXPECT_EQ(answer, expected);
        EXPECT_EQ(store.sessions.contains("id"), c.session_stays);
        EXPECT_EQ(store.pending_messages,
                  c.cleanup_fails ? std::vector<std::string>{message} : std::vector<std::string>{});
        if (c.staged) {
            // The record stays exactly while its session does or its clean-up failed.
            EXPECT_EQ(fs::is_empty(files.recovery()), !c.session_stays && !c.cleanup_fails);
        }
    }
}

TEST(AbandonWindowSessions, EndsOnlyThatWindowsSessions) {
    SaveFiles files;
    SaveStore store;
    store.sessions.emplace("a", files.staged_session("main"));
    store.sessions.emplace("b", files.staged_session("other"));
    block_cleanup(files, store.sessions.at("a"));
    const std::string message = cleanup_incomplete_message(*store.sessions.at("a").staged());

    // A window without sessions is no error: there is nothing to report and both sessions stay.
    EXPECT_TRUE(abandon_window_sessions(store, "nobody").empty());
    EXPECT_EQ(store.sessions.size(), 2U);
    // Only "a" was blocked and only "a" belongs to this window, so one message comes back and "b"
    // is left alone.
    EXPECT_EQ(abandon_window_sessions(store, "main"), std::vector<std::string>{message});
    EXPECT_EQ(store.sessions.size(), 1U);
    EXPECT_TRUE(store.sessions.contains("b"));
}

TEST(AbandonAllSessions, EndsEverySessionAndCollectsEveryMessage) {
    SaveFiles files;
    SaveStore store;
    store.sessions.emplace("a", files.staged_session("main"));
    store.sessions.emplace("b", files.staged_session("other"));
    // A reserved session has no files to clean up, so three sessions end but only two messages are
    // expected.
    store.sessions.emplace("c", SaveSession{"other"});
    std::vector<std::string> expected;
    for (const char* id : {"a", "b"}) {
        expected.push_back(cleanup_incomplete_message(*store.sessions.at(id).staged()));
        // Each link gets its own name, "link-a" and "link-b", because both are made in the same
        // directory.
        fs::create_hard_link(files.staging_path(*store.sessions.at(id).staged()),
                             files.destination() / (std::string("link-") + id));
    }
    auto messages = abandon_all_sessions(store);
    // Both lists are sorted because the order of the messages is not part of what is checked.
    std::sort(messages.begin(), messages.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(messages, expected);
    EXPECT_TRUE(store.sessions.empty());
    EXPECT_EQ(store.pending_messages.size(), 2U);
}

TEST(NewSaveStore, DroppingTheStoreCleansUpItsStagedSessions) {
    SaveFiles files;
    {
        // Declared before the lock, so at the end of the block the lock is released first and the
        // store goes after it. SaveFiles lies outside the block and outlives both, which keeps the
        // directories there for the final checks.
        auto shared = new_save_store();
        auto store = shared->lock();
        ASSERT_TRUE(store.has_value());
        EXPECT_TRUE((*store)->pending_messages.empty());
        EXPECT_FALSE((*store)->recovery_directory.has_value());
        (*store)->sessions.emplace("a", files.staged_session("main"));
        // Shows that the files were there, so that the empty directories below really come from
        // dropping the store.
        EXPECT_FALSE(fs::is_empty(files.destination()));
    }
    EXPECT_TRUE(fs::is_empty(files.destination()));
    EXPECT_TRUE(fs::is_empty(files.recovery()));
}

TEST(LockSaveStore, APoisonedStoreGivesItsUnavailableText) {
    OriginalSaves originals;
    ExportSaves exports;
    // The two kinds of save must not share a store, or poisoning one would make the other
    // unavailable too.
    EXPECT_NE(originals.store, exports.store);
    ASSERT_TRUE(lock_save_store(originals).has_value());
    (*originals.store->lock()).poison();
    (*exports.store->lock()).poison();
    // Locking a poisoned store gives an error, not an exception, and the text depends on which
    // kind of save was asked for.
    EXPECT_EQ(lock_save_store(originals).error(), "Original saving is unavailable.");
    EXPECT_EQ(lock_save_store(exports).error(), "Export saving is unavailable.");
}

}  // namespace
}  // namespace yelt::original_save
