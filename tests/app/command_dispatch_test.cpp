#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/blocking_step.hpp"
#include "app/command_table.hpp"
#include "sign_in/auth_error.hpp"
#include "support/allow_all_authority.hpp"
#include "support/running_app.hpp"

namespace yelt::app {
namespace {

using window::HeadlessBackend;
using window::InvokeAnswer;

struct ProbeConfig {
    std::string authority;
    std::string client_id;
    std::string scope;
};

// What the probe commands saw, shared with the test.
struct Probe {
    std::atomic<int> runs{0};
    std::promise<std::thread::id> at_once_thread;
    std::promise<std::thread::id> task_thread;
    std::promise<std::thread::id> blocking_thread;
    std::promise<void> release_task;
    std::shared_future<void> released = release_task.get_future().share();
    std::atomic<bool> task_finished{false};
};

Json optional_json(const auto& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json kinds_body(const window::AppHandle&, const window::Window& window, Probe& probe,
                std::string text, std::optional<std::string> maybe_text,
                std::optional<bool> maybe_flag, std::uint64_t number,
                std::vector<std::uint8_t> bytes, ProbeConfig config) {
    ++probe.runs;
    return Json{{"window", window.label()},
                {"text", text},
                {"maybeText", optional_json(maybe_text)},
                {"maybeFlag", optional_json(maybe_flag)},
                {"number", number},
                {"bytes", bytes},
                {"config", {config.authority, config.client_id, config.scope}}};
}

window::Task<std::expected<std::string, std::string>> task_body(window::AppHandle app,
                                                                std::reference_wrapper<Probe> probe,
                                                                std::string name) {
    probe.get().task_thread.set_value(std::this_thread::get_id());
    auto job = [&probe]() -> std::expected<std::string, std::string> {
        probe.get().blocking_thread.set_value(std::this_thread::get_id());
        probe.get().released.wait();
        return "waited";
    };
    auto step = blocking_step(app.runtime(), job, std::string("Probe blocking work failed."));
    auto waited = co_await step;
    probe.get().task_finished = true;
    if (!waited) {
        co_return std::unexpected(waited.error());
    }
    co_return *waited + " for " + name;
}

window::Task<std::expected<std::string, std::string>> failing_task_body(window::AppHandle app) {
    auto job = []() -> std::expected<std::string, std::string> {
        throw std::runtime_error("boom");
    };
    auto step = blocking_step(app.runtime(), job, std::string("Probe blocking work failed."));
    auto result = co_await step;
    co_return result;
}

CommandTable probe_table() {
    return CommandTable({
        at_once("probe_kinds", kinds_body, app_handle, calling_window, managed<Probe>, text("text"),
                optional_text("maybeText"), optional_bool("maybeFlag"), unsigned_integer("number"),
                byte_array("bytes"), identity_provider_config<ProbeConfig>("config")),
        at_once(
            "probe_echo", [](std::string name) { return name; }, text("name")),
        at_once(
            "probe_two", [](std::string, std::string) {}, text("name"), text("content")),
        at_once(
            "probe_no_payload",
            [](Probe& probe) -> std::expected<void, std::string> {
                probe.at_once_thread.set_value(std::this_thread::get_id());
                return {};
            },
            managed<Probe>),
        at_once(
            "probe_maybe",
            [](std::optional<std::string> value)
                -> std::expected<std::optional<std::string>, std::string> { return value; },
            optional_text("value")),
        at_once("probe_refuse",
                []() -> std::expected<std::string, std::string> {
                    return std::unexpected(std::string("Refused."));
                }),
        at_once(
            "probe_auth_error",
            [](std::optional<bool> full) -> std::expected<void, sign_in::AuthError> {
                auto error = sign_in::AuthError::local("AUTH_METHOD_INVALID",
                                                       "This sign-in option is unavailable.");
                if (full.value_or(false)) {
                    error.kind = "api";
                    error.status = 0;
                    error.request_id = "req-1";
                }
                return std::unexpected(error);
            },
            optional_bool("full")),
        at_once("probe_throws", []() -> std::string { throw std::runtime_error("boom"); }),
        task("probe_task", task_body, app_handle, managed<Probe>, text("name")),
        task("probe_failing_task", failing_task_body, app_handle),
    });
}

class CommandDispatch : public ::testing::Test {
  protected:
    CommandDispatch() : app_(make_builder(), options()) {}

    static window::AppBuilder make_builder() {
        window::AppBuilder builder;
        builder.manage(std::make_shared<Probe>());
        static const CommandTable table = probe_table();
        builder.invoke_handler([](window::Invoke& call) { return table.dispatch(call); },
                               [](std::string_view command) {
                                   const CommandEntry* entry = table.find(command);
                                   return entry != nullptr && entry->mode() == RunMode::at_once;
                               });
        return builder;
    }
    static test_support::RunningApp::Options options() {
        test_support::RunningApp::Options options;
        options.windows = {"main", "second"};
        options.context = test_support::allow_all_context();
        return options;
    }

    Probe& probe() { return app_.handle().state<Probe>(); }

    HeadlessBackend::CallResult call(const std::string& command, const std::string& payload_text) {
        HeadlessBackend::Call call;
        call.command = command;
        call.payload_text = payload_text;
        return app_.invoke(std::move(call));
    }

    test_support::RunningApp app_;
};

const std::string good_kinds = R"({"text":"t","maybeText":"m","maybeFlag":true,"number":7,
  "bytes":[1,2,255],"config":{"authority":"https://a","clientId":"c","scope":"s","extra":1},
  "unused":[1,2,{"x":null}]})";

TEST_F(CommandDispatch, TakesEveryKindOfArgument) {
    ASSERT_TRUE(app_.started());
    auto answer = call("probe_kinds", good_kinds);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, (InvokeAnswer{true, Json{{"window", "main"},
                                                {"text", "t"},
                                                {"maybeText", "m"},
                                                {"maybeFlag", true},
                                                {"number", 7},
                                                {"bytes", {1, 2, 255}},
                                                {"config", {"https://a", "c", "s"}}}}));
}

TEST_F(CommandDispatch, OptionalArgumentsMayBeMissingOrNull) {
    auto missing = call(
        "probe_kinds",
        R"({"text":"t","number":0,"bytes":[],"config":{"authority":"a","clientId":"c","scope":"s"}})");
    ASSERT_TRUE(missing && missing->ok);
    EXPECT_EQ(missing->value["maybeText"], Json(nullptr));
    EXPECT_EQ(missing->value["maybeFlag"], Json(nullptr));
    auto null = call(
        "probe_kinds",
        R"({"text":"t","maybeText":null,"maybeFlag":null,"number":18446744073709551615,"bytes":[0],"config":{"authority":"a","clientId":"c","scope":"s"}})");
    ASSERT_TRUE(null && null->ok);
    EXPECT_EQ(null->value["maybeText"], Json(nullptr));
    EXPECT_EQ(null->value["number"], Json(18446744073709551615ULL));
}

TEST_F(CommandDispatch, RefusesBadArgumentsBeforeTheBodyRuns) {
    struct Case {
        std::string key;
        std::string value;
        std::string reason;
    };
    const std::string unsigned_expected =
        ", expected a whole number from 0 to 18446744073709551615";
    const std::string byte = ", expected a whole number from 0 to 255";
    const std::string config_expected = ", expected struct NativeOidcConfig";
    const std::vector<Case> cases = {
        {"text", "null", "invalid type: null, expected a string"},
        {"text", "5", "invalid type: the number 5, expected a string"},
        {"maybeText", "[]", "invalid type: an array, expected a string or null"},
        {"maybeFlag", "\"yes\"", "invalid type: a string, expected a boolean or null"},
        {"number", "5.0", "invalid type: the number 5.0" + unsigned_expected},
        {"number", "-1", "invalid value: -1" + unsigned_expected},
        {"number", "\"5\"", "invalid type: a string" + unsigned_expected},
        {"number", "18446744073709551616",
         "invalid value: 18446744073709551616" + unsigned_expected},
        {"bytes", "[1,256]", "invalid value: 256 at index 1" + byte},
        {"bytes", "[-1]", "invalid value: -1 at index 0" + byte},
        {"bytes", "\"AQID\"",
         "invalid type: a string, expected an array of whole numbers from 0 to 255"},
        {"config", "\"x\"", "invalid type: a string" + config_expected},
        {"config", R"({"authority":"a","scope":"s"})",
         "invalid value: an object without `clientId`" + config_expected},
        {"config", R"({"authority":"a","clientId":5,"scope":"s"})",
         "invalid type: the number 5 for `clientId`, expected a string"},
    };
    for (const auto& c : cases) {
        // Put in as text, so that numbers reach the command exactly as written.
        Json payload = Json::parse(good_kinds);
        payload[c.key] = "@value@";
        std::string text = payload.dump();
        text.replace(text.find("\"@value@\""), 9, c.value);
        auto answer = call("probe_kinds", text);
        ASSERT_TRUE(answer.has_value()) << c.key << " " << c.value;
        EXPECT_EQ(*answer, (InvokeAnswer{false, Json("invalid args `" + c.key +
                                                     "` for command `probe_kinds`: " + c.reason)}))
            << c.key << " " << c.value;
    }
    EXPECT_EQ(probe().runs.load(), 0);
}

TEST_F(CommandDispatch, ReportsTheFirstArgumentThatFails) {
    EXPECT_EQ(call("probe_two", "{}"),
              (InvokeAnswer{false, Json("invalid args `name` for command `probe_two`: command "
                                        "probe_two missing required key name")}));
    EXPECT_EQ(call("probe_two", R"({"name":1})"),
              (InvokeAnswer{false, Json("invalid args `name` for command `probe_two`: invalid "
                                        "type: the number 1, expected a string")}));
    EXPECT_EQ(call("probe_two", R"({"name":"n"})"),
              (InvokeAnswer{false, Json("invalid args `content` for command `probe_two`: command "
                                        "probe_two missing required key content")}));
}

TEST_F(CommandDispatch, PayloadsThatAreNoObjectHaveNoMembers) {
    for (const char* payload : {"[\"name\"]", "null", "\"name\""}) {
        EXPECT_EQ(call("probe_echo", payload),
                  (InvokeAnswer{false, Json("invalid args `name` for command `probe_echo`: command "
                                            "probe_echo missing required key name")}))
            << payload;
    }
    auto malformed = call("probe_echo", "{\"name\":");
    ASSERT_TRUE(malformed.has_value());
    EXPECT_FALSE(malformed->ok);
    EXPECT_TRUE(malformed->value.get<std::string>().starts_with(
        "invalid args `name` for command `probe_echo`: invalid value: text that is not JSON"));
}

TEST_F(CommandDispatch, ABytesPayloadFailsOnlyCommandsThatReadThePayload) {
    HeadlessBackend::Call bytes_call;
    bytes_call.command = "probe_echo";
    bytes_call.raw_bytes = std::vector<std::uint8_t>{1, 2, 3};
    EXPECT_EQ(app_.invoke(bytes_call),
              (InvokeAnswer{false, Json("invalid args `name` for command `probe_echo`: command "
                                        "probe_echo expected a value for key name but the IPC call "
                                        "used a bytes payload")}));
    bytes_call.command = "probe_no_payload";
    EXPECT_EQ(app_.invoke(bytes_call), (InvokeAnswer{true, Json(nullptr)}));
}

TEST_F(CommandDispatch, EncodesResultsAndErrors) {
    EXPECT_EQ(call("probe_echo", R"({"name":"x","other":1})"), (InvokeAnswer{true, Json("x")}));
    EXPECT_EQ(call("probe_maybe", R"({"value":"v"})"), (InvokeAnswer{true, Json("v")}));
    EXPECT_EQ(call("probe_maybe", "{}"), (InvokeAnswer{true, Json(nullptr)}));
    EXPECT_EQ(call("probe_refuse", "{}"), (InvokeAnswer{false, Json("Refused.")}));

    auto bare = call("probe_auth_error", "{}");
    ASSERT_TRUE(bare.has_value());
    EXPECT_FALSE(bare->ok);
    EXPECT_EQ(
        bare->value.dump(),
        R"({"kind":"local","code":"AUTH_METHOD_INVALID","message":"This sign-in option is unavailable."})");
    auto full = call("probe_auth_error", R"({"full":true})");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(
        full->value.dump(),
        R"({"kind":"api","code":"AUTH_METHOD_INVALID","status":0,"message":"This sign-in option is unavailable.","requestId":"req-1"})");
    // An argument failure is a text even for a command whose errors are records.
    auto bad = call("probe_auth_error", R"({"full":"yes"})");
    ASSERT_TRUE(bad.has_value());
    EXPECT_TRUE(bad->value.is_string());
}

TEST_F(CommandDispatch, ABodyThatThrowsIsAnsweredOnce) {
    EXPECT_EQ(call("probe_throws", "{}"),
              (InvokeAnswer{false, Json("Command probe_throws failed unexpectedly.")}));
    EXPECT_EQ(call("probe_failing_task", "{}"),
              (InvokeAnswer{false, Json("Probe blocking work failed.")}));
}

TEST_F(CommandDispatch, AtOnceCommandsRunOnTheCallThreadAndTasksElsewhere) {
    ASSERT_EQ(call("probe_no_payload", "{}"), (InvokeAnswer{true, Json(nullptr)}));
    const auto at_once_thread = probe().at_once_thread.get_future().get();
    EXPECT_NE(at_once_thread, app_.window_thread());

    HeadlessBackend::Call task_call;
    task_call.command = "probe_task";
    task_call.payload = Json{{"name", "n"}};
    auto pending = app_.backend().invoke(task_call);
    auto task_thread = probe().task_thread.get_future().get();
    auto blocking_thread = probe().blocking_thread.get_future().get();
    EXPECT_NE(task_thread, app_.window_thread());
    EXPECT_NE(blocking_thread, app_.window_thread());
    EXPECT_NE(blocking_thread, task_thread);
    EXPECT_NE(at_once_thread, task_thread);
    EXPECT_NE(at_once_thread, blocking_thread);
    // While the task waits, the call thread keeps serving calls.
    EXPECT_EQ(call("probe_echo", R"({"name":"meanwhile"})"),
              (InvokeAnswer{true, Json("meanwhile")}));
    probe().release_task.set_value();
    EXPECT_EQ(pending.get(), (InvokeAnswer{true, Json("waited for n")}));
}

TEST_F(CommandDispatch, ATaskRunsToItsEndWhenItsWindowCloses) {
    HeadlessBackend::Call task_call;
    task_call.window = "second";
    task_call.command = "probe_task";
    task_call.payload = Json{{"name", "gone"}};
    auto pending = app_.backend().invoke(task_call);
    probe().blocking_thread.get_future().wait();
    app_.backend().close_window("second");
    // The close request and the destruction each take a turn of the loop.
    for (int turn = 0; turn < 3; ++turn) {
        app_.backend().run_on_loop([] {});
    }
    ASSERT_FALSE(app_.handle().get_window("second").has_value());
    EXPECT_FALSE(probe().task_finished.load());
    probe().release_task.set_value();
    EXPECT_EQ(pending.get(), (InvokeAnswer{true, Json("waited for gone")}));
    EXPECT_TRUE(probe().task_finished.load());
}

TEST(CommandTableLookup, FindsExactNamesOnly) {
    CommandTable table({
        at_once("export_text", [] {}),
        at_once("finish_quit", [] {}),
        at_once("workforce_session_refresh", [] {}),
    });
    for (const char* name : {"export_text", "finish_quit", "workforce_session_refresh"}) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->name(), name);
    }
    for (const char* name : {"export_texts", "export_test", "EXPORT_TEXT", "Export_text", "",
                             "export_text ", "x", "workforce_session_refresh_", "finish-quit"}) {
        EXPECT_EQ(table.find(name), nullptr) << name;
    }
    EXPECT_EQ(table.find(std::string_view("export_text\0", 12)), nullptr);
}

}  // namespace
}  // namespace yelt::app
