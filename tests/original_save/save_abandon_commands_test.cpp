/*
 * Gives up saves through two commands, one for originals and one for exports, and checks what
 * remains in the store and on disk. The table test sets up a store under its lock, lets go of the
 * lock, invokes the command through the dispatch and locks again to look. One application serves
 * the whole table, so the order of its rows matters. Two further tests cover a caller other than
 * main and a payload without a session id.
 */
#include "original_save/save_abandon_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "original_save/store/save_cleanup.hpp"
#include "store/staged_save_fixture.hpp"
#include "support/allow_all_authority.hpp"
#include "support/headless_app.hpp"
#include "support/running_app.hpp"
#include "window/app_builder.hpp"

namespace yelt::original_save {
namespace {

namespace fs = std::filesystem;
using test_fixture::SaveFiles;
using window::InvokeAnswer;

// The store is fetched through a function because it belongs to an application that does not exist
// yet when this table is built.
struct Family {
    const char* command;
    std::function<SharedSaveStore(const window::AppHandle&)> store;
    std::string unavailable;
};

const std::vector<Family> families = {
    {"abort_original_save",
     [](const window::AppHandle& app) { return app.state<OriginalSaves>().store; },
     "Original saving is unavailable."},
    {"abandon_export_save",
     [](const window::AppHandle& app) { return app.state<ExportSaves>().store; },
     "Export saving is unavailable."},
};

TEST(AbandonCommands, EndTheMainWindowsSessionThroughTheDispatch) {
    enum class Kind { None, Reserved, Staged, StagedFailing, OtherWindows, Poisoned };
    struct Case {
        const char* name;
        Kind kind;
        bool ok;
        // Separate from `ok`: an incomplete clean-up answers with an error, yet its session is
        // gone from the store.
        bool session_stays;
    };
    const std::vector<Case> cases = {
        {"no such session", Kind::None, true, false},
        {"reserved", Kind::Reserved, true, false},
        {"staged", Kind::Staged, true, false},
        {"staged, clean-up incomplete", Kind::StagedFailing, false, false},
        {"another window's", Kind::OtherWindows, false, true},
        {"poisoned store", Kind::Poisoned, false, true},
    };
    test_support::HeadlessApp app;
    ASSERT_TRUE(app.started());
    for (const auto& family : families) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(family.command) + ": " + c.name);
            SaveFiles files;
            auto shared = family.store(app.handle());
            std::string expected_error;
            {
                // This guard must be released before the invoke below, since the command works on
                // the same store. What the previous row left is cleared first; otherwise emplace
                // would keep an old "id" entry and drop the new one.
                auto locked = shared->lock();
                ASSERT_TRUE(locked.has_value());
                (*locked)->sessions.clear();
                (*locked)->pending_messages.clear();
                if (c.kind == Kind::Reserved || c.kind == Kind::Poisoned) {
                    (*locked)->sessions.emplace("id", SaveSession{"main"});
                } else if (c.kind == Kind::OtherWindows) {
                    (*locked)->sessions.emplace("id", SaveSession{"second"});
                    expected_error = std::string(session_of_another_window);
                } else if (c.kind == Kind::Staged || c.kind == Kind::StagedFailing) {
                    auto session = files.staged_session("main");
                    if (c.kind == Kind::StagedFailing) {
                        // The second name for the staging file keeps the clean-up from completing.
                        // The expected message is built here, before the session is moved into the
                        // store.
                        fs::create_hard_link(files.staging_path(*session.staged()),
                                             files.destination() / "link");
                        expected_error = cleanup_incomplete_message(*session.staged());
                    }
                    (*locked)->sessions.emplace("id", std::move(session));
                }
                if (c.kind == Kind::Poisoned) {
                    // Poisoning outlasts its row, so that row has to come last: the has_value
                    // check above would fail for one after it. The other family has its own store
                    // and is not affected.
                    locked->poison();
                    expected_error = family.unavailable;
                }
            }
            auto answer = app.invoke(family.command, Json{{"sessionId", "id"}});
            EXPECT_EQ(answer, (InvokeAnswer{c.ok, c.ok ? Json(nullptr) : Json(expected_error)}));
            auto locked = shared->lock();
            // Locking a poisoned store gives an error, but that error still carries the guard, so
            // the untouched session can be looked at in this case too.
            auto& value = locked ? **locked : *locked.error().guard;
            EXPECT_EQ(value.sessions.contains("id"), c.session_stays);
            EXPECT_EQ(value.pending_messages.size(), c.kind == Kind::StagedFailing ? 1U : 0U);
            if (c.kind == Kind::Staged) {
                EXPECT_TRUE(fs::is_empty(files.destination()));
                EXPECT_TRUE(fs::is_empty(files.recovery()));
            }
            if (c.kind == Kind::StagedFailing) {
                EXPECT_FALSE(fs::is_empty(files.recovery()));
            }
        }
    }
}

TEST(AbandonCommands, RefuseEveryWindowButMainAndLeaveItsSession) {
    window::AppBuilder builder;
    builder.manage(std::make_shared<OriginalSaves>());
    builder.manage(std::make_shared<ExportSaves>());
    test_support::RunningApp app(
        std::move(builder),
        test_support::RunningApp::Options{{"main", "second"}, test_support::allow_all_context()});
    ASSERT_TRUE(app.started());
    auto second = app.handle().get_window("second");
    ASSERT_TRUE(second.has_value());
    auto& originals = app.handle().state<OriginalSaves>();
    auto& exports = app.handle().state<ExportSaves>();
    (*originals.store->lock())->sessions.emplace("id", SaveSession{"second"});
    (*exports.store->lock())->sessions.emplace("id", SaveSession{"second"});
    const std::string refusal = "Original saving requires the main desktop window.";
    // Both sessions belong to "second" itself, so the refusal comes from the calling window and
    // not from a mismatch of owners. The export command answers with the same text as the original
    // one.
    EXPECT_EQ(abort_original_save(*second, originals, "id"), std::unexpected(refusal));
    EXPECT_EQ(abandon_export_save(*second, exports, "id"), std::unexpected(refusal));
    EXPECT_TRUE((*originals.store->lock())->sessions.contains("id"));
    EXPECT_TRUE((*exports.store->lock())->sessions.contains("id"));
}

TEST(AbandonCommands, RequireASessionId) {
    test_support::HeadlessApp app;
    ASSERT_TRUE(app.started());
    for (const auto& family : families) {
        // The payload is an empty object, so the answer is about the arguments and no session has
        // to be set up.
        auto answer = app.invoke(family.command, Json::object());
        std::string command = family.command;
        EXPECT_EQ(answer, (InvokeAnswer{false, Json("invalid args `sessionId` for command `" +
                                                    command + "`: command " + command +
                                                    " missing required key sessionId")}));
    }
}

}  // namespace
}  // namespace yelt::original_save
