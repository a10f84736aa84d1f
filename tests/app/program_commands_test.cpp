/*
 * Drives commands through a headless program, from the permission decision to the command body. A
 * call first needs the launch key, then a grant for its window, page and command name; only then
 * is it looked up and its arguments read. The tests tell these stages apart by the answer: none at
 * all, "not allowed by ACL", "not found", or "invalid args". command_shapes is the expected table
 * of commands, used both to check the registered entries and to build payloads that fail on a
 * chosen argument. The last two tests run finish_quit and look at the save stores around the exit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <set>

#include "app/program_commands.hpp"
#include "app/program_context.hpp"
#include "config/capability.hpp"
#include "config/command_names.hpp"
#include "config/permission_manifests.hpp"
#include "original_save/store/save_store.hpp"
#include "support/headless_app.hpp"
#include "support/running_app.hpp"
#include "window/acl/acl_builders.hpp"
#include "window/acl/table_command_authority.hpp"
#include "window/window.hpp"
#include "yelt/version.hpp"

namespace yelt {
namespace {

using test_support::HeadlessApp;
using test_support::qualification;
using window::HeadlessBackend;
using window::InvokeAnswer;

// The false marks a refusal and the Json holds its message. The key is put in exactly as it was
// sent, so an empty name gives "Command  not allowed by ACL" with two spaces.
InvokeAnswer refused(const std::string& key) {
    return InvokeAnswer{false, Json("Command " + key + " not allowed by ACL")};
}

// The window is built on the program's loop. ASSERT_TRUE returns from the closure only, so a
// failed build is recorded as a failure while the calling test goes on.
void open_consent_window(HeadlessApp& app) {
    auto handle = app.handle();
    app.backend().run_on_loop([&] {
        ASSERT_TRUE(
            window::WindowBuilder(handle, "provider-consent-1", "https://login.example.com/", true)
                .build()
                .has_value());
    });
}

TEST(ProgramCommands, TheAuthorityDecidesBeforeAnyPluginOrCommand) {
    HeadlessApp app(qualification());
    ASSERT_TRUE(app.started());
    open_consent_window(app);
    struct Case {
        std::string window;
        bool local_page;
        std::string command;
        InvokeAnswer answer;
    };
    // At 40 characters this is longer than the other commands in the table, and the refusal has to
    // repeat it whole.
    const std::string long_name(40, 'a');
    const std::vector<Case> cases = {
        // Keys match exactly, whatever the handler would do with them.
        {"main", true, "export_texts", refused("export_texts")},
        {"main", true, "Export_text", refused("Export_text")},
        {"main", true, "EXPORT_TEXT", refused("EXPORT_TEXT")},
        {"main", true, "export_text ", refused("export_text ")},
        {"main", true, "", refused("")},
        {"main", true, "x", refused("x")},
        {"main", true, long_name, refused(long_name)},
        // A command this shell does not offer is refused by the table, not looked up.
        {"main", true, "import_scan_paths", refused("import_scan_paths")},
        // Every grant is for the application's own pages in window main.
        {"main", false, "finish_quit", refused("finish_quit")},
        {"main", false, "plugin:app|version", refused("plugin:app|version")},
        {"provider-consent-1", false, "plugin:window|minimize", refused("plugin:window|minimize")},
        {"provider-consent-1", true, "finish_quit", refused("finish_quit")},
        {"Main", true, "plugin:app|version", refused("plugin:app|version")},
        // Other commands of granted plugins stay refused.
        {"main", true, "plugin:window|maximize", refused("plugin:window|maximize")},
        {"main", true, "plugin:window|unminimize", refused("plugin:window|unminimize")},
        {"main", true, "plugin:window|set_title", refused("plugin:window|set_title")},
        {"main", true, "plugin:event|emit", refused("plugin:event|emit")},
        {"main", true, "plugin:process|exit", refused("plugin:process|exit")},
        {"main", true, "plugin:shell|open", refused("plugin:shell|open")},
        // Granted plugin commands reach their plugin, or are answered for the missing plugin.
        {"main", true, "plugin:app|version", {true, Json(std::string(project_version))}},
        {"main", true, "plugin:updater|check", {false, Json("plugin updater not found")}},
        {"main",
         true,
         "plugin:updater|download_and_install",
         {false, Json("plugin updater not found")}},
        {"main", true, "plugin:window|is_fullscreen", {true, Json(false)}},
    };
    // A case with local_page set leaves page_url at the call's default, which stands for one of
    // the application's own pages. The window label and the page are varied separately, because a
    // grant needs both to fit.
    for (const auto& c : cases) {
        HeadlessBackend::Call call;
        call.window = c.window;
        call.command = c.command;
        if (!c.local_page) {
            call.page_url = "https://outside.example.com/page";
        }
        EXPECT_EQ(app.backend().invoke_and_wait(call), c.answer)
            << c.window << (c.local_page ? " local " : " remote ") << c.command;
    }
    // The refused calls include finish_quit and plugin:process|exit; a program that is still
    // running shows that neither took effect.
    EXPECT_FALSE(app.backend().ended());
}

TEST(ProgramCommands, ACallWithoutTheLaunchKeyIsDroppedUnanswered) {
    HeadlessApp app(qualification());
    ASSERT_TRUE(app.started());
    // An empty key and a wrong one are treated alike. import_scan_paths is among the commands
    // because the table would refuse it with a message if the key were right; here even that
    // refusal must not be sent, and nullopt stands for no answer.
    for (std::string key : {std::string(), std::string("0123456789abcdef0123456789abcdef")}) {
        for (const char* command : {"finish_quit", "import_scan_paths", "plugin:window|minimize"}) {
            HeadlessBackend::Call call;
            call.command = command;
            call.invoke_key = key;
            EXPECT_EQ(app.backend().invoke_and_wait(call), std::nullopt) << command;
        }
    }
    // Nothing ran: the window was not minimised and finish_quit did not end the program.
    EXPECT_FALSE(app.backend().window("main")->observed().minimized);
    // The loop still takes and runs a closure, so it is alive when ended() is read.
    EXPECT_TRUE(app.backend().run_on_loop([] {}));
    EXPECT_FALSE(app.backend().ended());
    // The counterpart with the default key: the same command now minimises the window, so it was
    // the key that stopped the earlier call.
    EXPECT_EQ(app.invoke("plugin:window|minimize"), (InvokeAnswer{true, Json(nullptr)}));
    EXPECT_TRUE(app.backend().window("main")->observed().minimized);
}

TEST(ProgramCommands, AnAllowedNameWithoutACommandIsNotFound) {
    // A table that grants a name the handler lacks: the handler's own refusal answers.
    HeadlessApp::Options options = qualification();
    // Replaces the program's usual context with one whose authority comes from altered manifests,
    // while the command table stays as it is.
    options.build_context = [] {
        auto context = app::build_program_context("io.yelt.desktop.qualification");
        auto manifests = config::build_permission_manifests(app::plugin_commands());
        // This has to be a reference, since the new permission must end up in the manifests
        // resolved below. Defining the permission is not enough: its identifier must also be
        // listed in the capability that grants it to the main window.
        auto& own = manifests.at(std::string(config::app_manifest_key));
        auto permission = window::allow_permission("import_scan_paths");
        own.permissions.emplace(permission.identifier, permission);
        auto capability = config::main_capability(app::plugin_commands());
        capability.permissions.push_back(permission.identifier);
        // The table must be resolved before the next statement moves the manifests away.
        auto table = config::resolve_capabilities(manifests, {capability});
        context->authority = std::make_shared<window::TableCommandAuthority>(std::move(manifests),
                                                                             std::move(*table));
        return context;
    };
    HeadlessApp app(options);
    ASSERT_TRUE(app.started());
    // "not found" rather than "not allowed by ACL" shows that the call passed the authority and
    // was turned down by the handler.
    EXPECT_EQ(app.invoke("import_scan_paths"),
              (InvokeAnswer{false, Json("Command import_scan_paths not found")}));
}

// The payload arguments of a command, by key and kind, in the order the command takes them.
enum class Kind { text, optional_text, optional_bool, unsigned_integer, byte_array, config };
// One expected argument. The kind selects the sample values from good_value and bad_value, and
// whether leaving the key out is tested.
struct Key {
    std::string key;
    Kind kind;
};
// at_once says whether the entry's mode must be RunMode::at_once. The order of keys matters: the
// argument test expects the first wrong one in this order to be reported.
struct Shape {
    bool at_once;
    std::vector<Key> keys;
};

// How each command of config::own_command_names runs and what it reads, by name.
std::map<std::string, Shape, std::less<>> command_shapes() {
    const Key name{"name", Kind::text};
    const Key session{"sessionId", Kind::text};
    const Key bytes{"bytes", Kind::byte_array};
    const Key config{"config", Kind::config};
    const Key hint{"loginHint", Kind::optional_text};
    const std::vector<Key> begin = {
        name, {"sha256", Kind::text}, {"byteLength", Kind::unsigned_integer}};
    // A command with an empty key list, such as finish_quit, is checked by name and mode only; the
    // argument test makes no call for it, so its body does not run there.
    return {
        {"load_workspace", {false, {{"scope", Kind::optional_text}}}},
        {"save_workspace", {false, {{"data", Kind::text}, {"scope", Kind::optional_text}}}},
        {"purge_workspaces", {true, {}}},
        {"export_text", {true, {name, {"content", Kind::text}}}},
        {"export_binary", {true, {name, bytes}}},
        {"begin_original_save", {false, begin}},
        {"begin_import_original_save", {false, begin}},
        {"write_original_save", {true, {session, bytes}}},
        {"finish_original_save", {true, {session}}},
        {"abort_original_save", {true, {session}}},
        {"begin_export_save", {false, begin}},
        {"write_export_save", {true, {session, bytes}}},
        {"finish_export_save", {true, {session}}},
        {"abandon_export_save", {true, {session}}},
        {"finish_quit", {true, {}}},
        {"open_external_url", {false, {{"url", Kind::text}}}},
        {"native_window_visibility", {false, {}}},
        {"oidc_sign_in", {false, {config, hint}}},
        {"oidc_pairing_reauthenticate", {false, {config, {"nonce", Kind::text}, hint}}},
        {"oidc_refresh", {false, {config}}},
        {"oidc_sign_out", {false, {config}}},
        {"workforce_sign_in_start",
         {false,
          {{"method", Kind::text},
           {"email", Kind::optional_text},
           {"routed", Kind::optional_bool}}}},
        {"workforce_account_state", {false, {config}}},
        {"workforce_account_choose",
         {false, {config, {"choice", Kind::optional_text}, {"accountKey", Kind::optional_text}}}},
        {"workforce_sign_in_finish",
         {false, {{"attemptId", Kind::text}, {"code", Kind::optional_text}}}},
        {"workforce_sign_in_cancel", {false, {{"attemptId", Kind::optional_text}}}},
        {"workforce_session_refresh", {false, {{"force", Kind::optional_bool}}}},
        {"workforce_sign_out", {false, {}}},
    };
}

// A value that passes the reading of its argument. It need not make sense to the command, because
// a later argument in the same payload is wrong and stops the call. Optional kinds get a real
// value rather than null.
Json good_value(Kind kind) {
    switch (kind) {
        case Kind::text:
        case Kind::optional_text:
            return Json("t");
        case Kind::optional_bool:
            return Json(true);
        case Kind::unsigned_integer:
            return Json(1);
        case Kind::byte_array:
            return Json::array({1});
        case Kind::config:
            return Json{{"authority", "https://login.microsoftonline.com/contoso"},
                        {"clientId", "client-1"},
                        {"scope", "User.Read"}};
    }
    // Reached only by a value outside the enumerators. Leaving out a default label lets compilers
    // warn when a new kind has no case.
    return Json(nullptr);
}

// A value of the wrong type for the kind, and the reason the dispatch gives for it.
std::pair<Json, std::string> bad_value(Kind kind) {
    // The messages repeat a wrong number but not the content of a wrong string, so changing a 5
    // here means changing its message too. The optional kinds differ from the plain ones in naming
    // null as accepted.
    switch (kind) {
        case Kind::text:
            return {Json(5), "invalid type: the number 5, expected a string"};
        case Kind::optional_text:
            return {Json(5), "invalid type: the number 5, expected a string or null"};
        case Kind::optional_bool:
            return {Json(5), "invalid type: the number 5, expected a boolean or null"};
        case Kind::unsigned_integer:
            // A number written as a string is refused rather than converted. The upper limit in
            // the message is the largest unsigned 64-bit value.
            return {Json("1"),
                    "invalid type: a string, expected a whole number from 0 to "
                    "18446744073709551615"};
        case Kind::byte_array:
            return {Json("AQID"),
                    "invalid type: a string, expected an array of whole numbers from 0 to 255"};
        case Kind::config:
            return {Json("x"), "invalid type: a string, expected struct NativeOidcConfig"};
    }
    return {};
}

bool is_optional(Kind kind) {
    return kind == Kind::optional_text || kind == Kind::optional_bool;
}

// Compares the registered entries with command_shapes in both directions, so a command added to or
// removed from only one of them fails the test, as does a changed run mode.
TEST(ProgramCommands, TheTableHoldsTheOwnCommandsAndTheTenAtOnce) {
    std::set<std::string> names;
    std::set<std::string> at_once;
    for (const auto& entry : app::program_commands().entries()) {
        names.insert(entry.name());
        if (entry.mode() == app::RunMode::at_once) {
            at_once.insert(entry.name());
        }
    }
    std::set<std::string> expected_names;
    std::set<std::string> expected_at_once;
    for (const auto& [name, shape] : command_shapes()) {
        expected_names.insert(name);
        if (shape.at_once) {
            expected_at_once.insert(name);
        }
    }
    // The entries are counted as well because the set of names would hide a name registered twice.
    EXPECT_EQ(app::program_commands().entries().size(), 28U);
    EXPECT_EQ(names, expected_names);
    EXPECT_EQ(at_once, expected_at_once);
    EXPECT_EQ(expected_at_once.size(), 10U);
    // The permission table names the same commands.
    EXPECT_EQ(names, std::set<std::string>(config::own_command_names.begin(),
                                           config::own_command_names.end()));
}

// Through the program's dispatch: each payload argument is read under its key, in order. Every
// call below fails on one argument (every later one is wrong too, so the order shows), so no
// body runs.
TEST(ProgramCommands, EveryArgumentIsReadUnderItsKeyInOrder) {
    HeadlessApp app(qualification());
    ASSERT_TRUE(app.started());
    const auto shapes = command_shapes();
    // Walking the configured names rather than the shapes makes a newly listed command fail here
    // until it is given a shape.
    for (std::string_view listed : config::own_command_names) {
        const std::string name(listed);
        const auto shape = shapes.find(name);
        ASSERT_NE(shape, shapes.end()) << name << " has no shape here";
        const auto& command = shape->second;
        // Arguments before the failing one are good, and it and all later ones are wrong. For
        // begin_original_save with failing = 1, name is "t", sha256 is 5 and byteLength is "1";
        // the answer must name sha256, although byteLength is wrong too.
        for (std::size_t failing = 0; failing < command.keys.size(); ++failing) {
            const auto& [key, kind] = command.keys[failing];
            SCOPED_TRACE(name + " " + key);
            Json payload = Json::object();
            for (std::size_t i = 0; i < command.keys.size(); ++i) {
                const auto& other = command.keys[i];
                payload[other.key] =
                    i < failing ? good_value(other.kind) : bad_value(other.kind).first;
            }
            const std::string prefix = "invalid args `" + key + "` for command `" + name + "`: ";
            EXPECT_EQ(app.invoke(name, payload),
                      (InvokeAnswer{false, Json(prefix + bad_value(kind).second)}));
            // With the key taken out, the later arguments are still wrong, so the missing key has
            // to be reported ahead of them. Optional keys are passed over here, since their
            // absence is no error that would stop the call.
            if (!is_optional(kind)) {
                payload.erase(key);
                EXPECT_EQ(app.invoke(name, payload),
                          (InvokeAnswer{false, Json(prefix + "command " + name +
                                                    " missing required key " + key)}));
            }
        }
    }
    EXPECT_FALSE(app.backend().ended());
}

TEST(ProgramCommands, FinishQuitDrainsBothStoresAndExitsWithZero) {
    HeadlessApp app(qualification());
    ASSERT_TRUE(app.started());
    auto handle = app.handle();
    // Taken before the quit so that the stores can be read afterwards. lock() gives a result that
    // holds either a guard or an error; the first star takes out the guard, and the arrow then
    // reaches the sessions.
    auto originals = handle.state<original_save::OriginalSaves>().store;
    auto exports = handle.state<original_save::ExportSaves>().store;
    (*originals->lock())->sessions["a"] = original_save::SaveSession{"main"};
    (*exports->lock())->sessions["b"] = original_save::SaveSession{"main"};
    // The loop waits while finish_quit and a second closure are queued behind each other; the
    // second then holds the loop ahead of the exit that finish_quit asks for, so that the stores
    // are seen as finish_quit left them, before the final exit drains them again.
    std::promise<void> queued;
    std::promise<void> release;
    // Holds the loop until queued is set, which gives the test time to line up the next two pieces
    // of work in a fixed order.
    ASSERT_TRUE(app.backend().post([held = queued.get_future().share()] { held.wait(); }));
    HeadlessBackend::Call call;
    call.command = "finish_quit";
    // invoke returns a future at once. invoke_and_wait would block here for good, because the loop
    // is held and only this thread can release it.
    auto answer = app.backend().invoke(call);
    // This must be posted before queued is set; otherwise finish_quit could run and its exit
    // follow before anything held the loop.
    ASSERT_TRUE(app.backend().post([held = release.get_future().share()] { held.wait(); }));
    queued.set_value();
    // The answer arrives while the second closure still holds the loop, so finish_quit has emptied
    // both stores and replied, but the exit has not happened yet.
    EXPECT_EQ(answer.get(), (InvokeAnswer{true, Json(nullptr)}));
    EXPECT_TRUE((*originals->lock())->sessions.empty());
    EXPECT_TRUE((*exports->lock())->sessions.empty());
    EXPECT_FALSE(app.backend().ended());
    // Has to come before the wait for the exit, which cannot be reached while the loop is held.
    release.set_value();
    EXPECT_EQ(app.wait_for_exit(), 0);
    // Draining the sessions this way tells the page nothing: no recovery message is emitted, nor a
    // request to quit.
    EXPECT_TRUE(app.backend().emitted("yelt:original-save-recovery").empty());
    EXPECT_TRUE(app.backend().emitted("yelt:quit-requested").empty());
}

TEST(ProgramCommands, FinishQuitGoesOnPastAPoisonedStoreAndIgnoresABytesPayload) {
    HeadlessApp app(qualification());
    ASSERT_TRUE(app.started());
    auto handle = app.handle();
    auto originals = handle.state<original_save::OriginalSaves>().store;
    auto exports = handle.state<original_save::ExportSaves>().store;
    (*originals->lock())->sessions["a"] = original_save::SaveSession{"main"};
    {
        // The guard lives in its own block so that the lock is released before finish_quit needs
        // the stores. The session is added first, because after poison() an ordinary lock reports
        // an error.
        auto guard = exports->lock();
        (*guard)->sessions["b"] = original_save::SaveSession{"main"};
        guard->poison();
    }
    HeadlessBackend::Call call;
    call.command = "finish_quit";
    // The payload is raw bytes instead of a JSON object. finish_quit reads no arguments, so it
    // must still succeed.
    call.raw_bytes = std::vector<std::uint8_t>{1, 2, 3};
    EXPECT_EQ(app.backend().invoke_and_wait(call), (InvokeAnswer{true, Json(nullptr)}));
    EXPECT_EQ(app.wait_for_exit(), 0);
    // The poisoned export store did not keep the original store from being drained.
    EXPECT_TRUE((*originals->lock())->sessions.empty());
    // A poisoned store is skipped without a message of its own.
    EXPECT_TRUE(app.backend().emitted("yelt:original-save-recovery").empty());
    // Locking a poisoned store fails, but the error carries a guard through which the data can
    // still be read. Session "b" is still there, so neither finish_quit nor the exit drained this
    // store.
    auto poisoned = exports->lock();
    ASSERT_FALSE(poisoned.has_value());
    EXPECT_EQ((*poisoned.error().guard).sessions.size(), 1U);
}

}  // namespace
}  // namespace yelt
