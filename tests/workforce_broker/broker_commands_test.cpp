#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "broker_fixture.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "support/headless_app.hpp"
#include "support/labelled_window.hpp"
#include "support/run_to_end.hpp"
#include "support/stderr_capture.hpp"
#include "workforce_broker/broker_commands.hpp"

namespace yelt::workforce_broker::testing {
namespace {

using test_support::run_to_end;
using test_support::window_labelled;
using window::InvokeAnswer;

// A call through the dispatch. The dispatch answers from inside the command's task, whose frame
// (holding a copy of the application handle) goes a moment later; this waits for that, so that
// the application never ends on a worker of its own runtime.
window::HeadlessBackend::CallResult invoke_to_end(test_support::HeadlessApp& app,
                                                  const std::string& command, const Json& payload) {
    auto handle = app.handle();
    auto baseline = handle.core().use_count();
    auto answer = app.invoke(command, payload);
    while (handle.core().use_count() > baseline) {
        std::this_thread::yield();
    }
    return answer;
}

InvokeAnswer refused(const sign_in::CatalogueEntry& entry) {
    return InvokeAnswer{false, to_json(sign_in::local_auth_error(entry))};
}

// The program on the headless backend, its broker commands given the test broker, an in-memory
// vault and the test's clock.
class BrokerCommandTest : public BrokerTest {
  protected:
    void SetUp() override {
        BrokerTest::SetUp();
        ASSERT_TRUE(program.started());
    }

    BrokerServices services() {
        BrokerServices services;
        services.origin_for = [this](std::string_view) {
            return std::expected<std::string, sign_in::AuthError>(server.origin());
        };
        services.make_client = server.client_factory();
        services.sleep = [](std::chrono::milliseconds) {
        };
        services.clock = clock;
        services.make_vault = [this] {
            return std::shared_ptr<platform::CredentialVault>(&vault, [](auto*) {});
        };
        return services;
    }
    WorkforceBroker& program_broker() { return program.handle().state<WorkforceBroker>(); }

    template <class T>
    T run(window::Task<T> task) {
        return run_to_end(program.handle().runtime(), std::move(task));
    }
    StartResult start(const std::string& window, std::string method,
                      std::optional<std::string> email = {}, std::optional<bool> routed = {}) {
        return run(workforce_sign_in_start_with(services(), window_labelled(window),
                                                program.handle(), program_broker(),
                                                std::move(method), std::move(email), routed));
    }
    SessionResult finish(const std::string& window, std::string attempt,
                         std::optional<std::string> code) {
        return run(workforce_sign_in_finish_with(services(), window_labelled(window),
                                                 program.handle(), program_broker(),
                                                 std::move(attempt), std::move(code)));
    }
    DoneResult cancel(const std::string& window, std::optional<std::string> attempt) {
        return run(workforce_sign_in_cancel_with(services(), window_labelled(window),
                                                 program.handle(), program_broker(),
                                                 std::move(attempt)));
    }

    test_support::HeadlessApp program;
};

TEST_F(BrokerCommandTest, ChecksBeforeTheJobInTheirOrder) {
    struct Case {
        std::string name;
        std::function<std::optional<sign_in::AuthError>()> call;
        const sign_in::CatalogueEntry& error;
    };
    const std::string code_32(32, '1');
    const std::vector<Case> cases = {
        {"method with a capital, other window", [&] { return start("other", "Email").error(); },
         sign_in::catalogue::method_invalid},
        {"unknown method", [&] { return start("main", "microsoft").error(); },
         sign_in::catalogue::method_invalid},
        {"321-byte email, other window",
         [&] { return start("other", "email", std::string(321, 'e')).error(); },
         sign_in::catalogue::email_invalid},
        {"start from another window", [&] { return start("Main", "email").error(); },
         sign_in::catalogue::broker_needs_main_window},
        {"33-byte code, other window",
         [&] { return finish("other", attempt_one, code_32 + "1").error(); },
         sign_in::catalogue::code_invalid},
        {"32-byte code, other window",
         [&] { return finish("other", attempt_one, code_32).error(); },
         sign_in::catalogue::broker_needs_main_window},
        {"cancel from another window", [&] { return cancel("main ", std::nullopt).error(); },
         sign_in::catalogue::broker_needs_main_window},
        {"refresh from another window",
         [&] {
             return run(workforce_session_refresh_with(services(), window_labelled("other"),
                                                       program.handle(), program_broker(), true))
                 .error();
         },
         sign_in::catalogue::broker_needs_main_window},
        {"sign-out from another window",
         [&] {
             return run(workforce_sign_out_with(services(), window_labelled("MAIN"),
                                                program.handle(), program_broker()))
                 .error();
         },
         sign_in::catalogue::broker_needs_main_window},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), sign_in::local_auth_error(c.error)) << c.name;
    }
    EXPECT_EQ(program_broker().generation.load(), 0u);
    EXPECT_TRUE(server.received().empty());
}

// A vault whose every call fails abnormally, as a platform fault inside a job would.
class ThrowingVault final : public platform::CredentialVault {
  public:
    std::expected<void, platform::VaultError> connect() override { fail(); }
    std::expected<std::vector<std::uint8_t>, platform::VaultError> read_blob(
        std::string_view) override {
        fail();
    }
    std::expected<void, platform::VaultError> write_blob(const platform::VaultItemName&,
                                                         std::span<const std::uint8_t>) override {
        fail();
    }
    std::expected<void, platform::VaultError> delete_blob(std::string_view) override { fail(); }

  private:
    [[noreturn]] static void fail() { throw std::runtime_error("vault fault"); }
};

// A job that ends abnormally answers with the storage's text, whichever command ran it. One that
// does so while holding the broker state leaves that state refused until the program restarts.
TEST_F(BrokerCommandTest, JobThatDoesNotCompleteAnswersStorageUnavailable) {
    const std::string lost =
        R"({"kind":"local","code":"SECURE_STORAGE_UNAVAILABLE","message":"Secure sign-in storage is unavailable."})";
    auto no_vault = services();
    no_vault.make_vault = []() -> std::shared_ptr<platform::CredentialVault> {
        throw std::runtime_error("no vault");
    };
    auto main = [] {
        return window_labelled("main");
    };
    const std::vector<std::pair<std::string, std::function<std::optional<sign_in::AuthError>()>>>
        calls = {
            {"start",
             [&] {
                 return run(workforce_sign_in_start_with(no_vault, main(), program.handle(),
                                                         program_broker(), "email", {}, {}))
                     .error();
             }},
            {"finish",
             [&] {
                 return run(workforce_sign_in_finish_with(no_vault, main(), program.handle(),
                                                          program_broker(), attempt_one, "1"))
                     .error();
             }},
            {"cancel",
             [&] {
                 return run(workforce_sign_in_cancel_with(no_vault, main(), program.handle(),
                                                          program_broker(), {}))
                     .error();
             }},
            {"refresh",
             [&] {
                 return run(workforce_session_refresh_with(no_vault, main(), program.handle(),
                                                           program_broker(), true))
                     .error();
             }},
            {"sign-out",
             [&] {
                 return run(workforce_sign_out_with(no_vault, main(), program.handle(),
                                                    program_broker()))
                     .error();
             }},
        };
    for (const auto& [name, call] : calls) {
        auto error = call();
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(to_json(*error).dump(), lost) << name;
    }
    EXPECT_TRUE(server.received().empty());

    // The saved session's vault fails while the refresh holds the broker state.
    auto faulty = services();
    faulty.make_vault = [] {
        return std::make_shared<ThrowingVault>();
    };
    auto refreshed =
        run(workforce_session_refresh_with(faulty, main(), program.handle(), program_broker(), {}));
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(to_json(refreshed.error()).dump(), lost);
    EXPECT_EQ(
        start("main", "email"),
        std::unexpected(sign_in::local_auth_error(sign_in::catalogue::broker_state_poisoned)));
    EXPECT_EQ(
        to_json(start("main", "email").error()).dump(),
        R"({"kind":"local","code":"SECURE_STORAGE_UNAVAILABLE","message":"Secure sign-in is unavailable. Restart Yelt and try again."})");
}

TEST_F(BrokerCommandTest, SignInEndToEndKeepsTokensOutOfTheLog) {
    const auto token = refresh_token('N');
    server.on("start", json_reply({{"id", attempt_one}}));
    server.on("exchange",
              json_reply(grant_json(access_token_for(session_one), token, start_ms + 600'000)));
    server.on("signout", json_reply(Json::object()));
    test_support::StderrCapture log;

    auto started = start("main", "email", "a@example.com", true);
    ASSERT_TRUE(started);
    EXPECT_EQ(to_json(*started).dump(),
              R"({"route":"email","attemptId":")" + attempt_one + R"("})");
    auto verifier = server.received().back().body.value("verifier", "");
    EXPECT_EQ(verifier.size(), 43u);

    auto finished = finish("main", attempt_one, "123456");
    ASSERT_TRUE(finished && *finished);
    EXPECT_EQ(to_json(**finished), (Json{{"accessToken", access_token_for(session_one)},
                                         {"expiresAt", start_ms + 600'000}}));
    EXPECT_EQ(saved_token(), token);

    EXPECT_TRUE(cancel("main", attempt_one));
    EXPECT_FALSE(saved_token());
    EXPECT_EQ(server.routes(), (std::vector<std::string>{"start", "exchange", "signout"}));

    // Signed out in memory and in the vault: refresh has nothing, sign-out sends nothing.
    auto refreshed = run(workforce_session_refresh_with(services(), window_labelled("main"),
                                                        program.handle(), program_broker(), {}));
    ASSERT_TRUE(refreshed);
    EXPECT_FALSE(*refreshed);
    EXPECT_TRUE(run(workforce_sign_out_with(services(), window_labelled("main"), program.handle(),
                                            program_broker())));
    EXPECT_EQ(server.received().size(), 3u);

    auto text = log.finish();
    for (const auto& secret : {token, verifier, access_token_for(session_one)}) {
        EXPECT_EQ(text.find(secret), std::string::npos);
    }
}

// An edition without a broker: the origin's refusal surfaces only at a request, so refresh and
// sign-out with nothing signed in still succeed.
TEST_F(BrokerCommandTest, NoBrokerOriginMattersOnlyWhenARequestIsMade) {
    auto no_broker = services();
    no_broker.origin_for = [](std::string_view) -> std::expected<std::string, sign_in::AuthError> {
        return std::unexpected(
            sign_in::local_auth_error(sign_in::catalogue::connection_unavailable));
    };
    auto refreshed = run(workforce_session_refresh_with(no_broker, window_labelled("main"),
                                                        program.handle(), program_broker(), true));
    ASSERT_TRUE(refreshed);
    EXPECT_FALSE(*refreshed);
    EXPECT_TRUE(run(workforce_sign_out_with(no_broker, window_labelled("main"), program.handle(),
                                            program_broker())));
    save_token(refresh_token('O'));
    EXPECT_EQ(
        run(workforce_sign_out_with(no_broker, window_labelled("main"), program.handle(),
                                    program_broker())),
        std::unexpected(sign_in::local_auth_error(sign_in::catalogue::connection_unavailable)));
    EXPECT_EQ(saved_token(), refresh_token('O'));
}

TEST_F(BrokerCommandTest, TwoStartsOneAfterTheOther) {
    server.on("start", json_reply({{"id", attempt_one}}));
    ASSERT_TRUE(start("main", "email"));
    server.on("start", json_reply({{"id", attempt_two}}));
    ASSERT_TRUE(start("main", "email"));
    EXPECT_EQ(finish("main", attempt_one, "1"),
              std::unexpected(sign_in::local_auth_error(sign_in::catalogue::attempt_missing)));
}

// Through the dispatch, as the program runs the commands: an edition without a credential
// namespace stops before the broker state, and one without a broker never sends a request.
TEST(BrokerCommandDispatch, EditionsWithoutNamespaceOrBroker) {
    const InvokeAnswer no_namespace{false,
                                    to_json(sign_in::storage_unavailable_error(
                                        "This Yelt bundle has no approved credential namespace."))};
    struct Case {
        std::string bundle;
        std::string command;
        Json payload;
        InvokeAnswer answer;
    };
    const std::vector<Case> cases = {
        {"io.yelt.desktop.sandbox", "workforce_sign_in_start", {{"method", "email"}}, no_namespace},
        {"io.yelt.desktop.sandbox",
         "workforce_sign_in_finish",
         {{"attemptId", attempt_one}},
         no_namespace},
        {"io.yelt.desktop.sandbox", "workforce_sign_in_cancel", Json::object(), no_namespace},
        {"io.yelt.desktop.sandbox", "workforce_session_refresh", {{"force", true}}, no_namespace},
        {"io.yelt.desktop.sandbox", "workforce_sign_out", Json::object(), no_namespace},
        {"io.yelt.desktop.malkor-reviewer",
         "workforce_sign_in_start",
         {{"method", "google"}, {"routed", true}},
         refused(sign_in::catalogue::connection_unavailable)},
        {"io.yelt.desktop.malkor-reviewer",
         "workforce_sign_in_finish",
         {{"attemptId", attempt_one}, {"code", nullptr}},
         refused(sign_in::catalogue::attempt_missing)},
        {"io.yelt.desktop.malkor-reviewer",
         "workforce_sign_in_cancel",
         {{"attemptId", nullptr}},
         InvokeAnswer{true, Json(nullptr)}},
        {"io.yelt.desktop.malkor-reviewer",
         "workforce_sign_in_start",
         {{"method", "email"}},
         refused(sign_in::catalogue::connection_unavailable)},
    };
    for (const auto& c : cases) {
        test_support::HeadlessApp::Options options;
        options.bundle_id = c.bundle;
        test_support::HeadlessApp app(options);
        ASSERT_TRUE(app.started()) << c.bundle;
        EXPECT_EQ(invoke_to_end(app, c.command, c.payload), c.answer)
            << c.bundle << " " << c.command;
        auto moved = c.answer.ok || c.answer.value != no_namespace.value;
        EXPECT_EQ(app.handle().state<WorkforceBroker>().generation.load() > 0,
                  moved && c.command != "workforce_sign_in_finish")
            << c.bundle << " " << c.command;
    }
}

TEST(BrokerCommandDispatch, MissingOrIllTypedArgumentsNeverReachTheBody) {
    test_support::HeadlessApp app;
    ASSERT_TRUE(app.started());
    const std::vector<std::pair<std::string, Json>> calls = {
        {"workforce_sign_in_start", Json::object()},
        {"workforce_sign_in_start", {{"method", "email"}, {"routed", "yes"}}},
        {"workforce_sign_in_finish", {{"code", "1"}}},
        {"workforce_sign_in_cancel", {{"attemptId", 7}}},
    };
    for (const auto& [command, payload] : calls) {
        auto answer = invoke_to_end(app, command, payload);
        ASSERT_TRUE(answer) << command;
        EXPECT_FALSE(answer->ok) << command << " " << payload.dump();
        EXPECT_TRUE(answer->value.is_string()) << command << " " << payload.dump();
    }
    EXPECT_EQ(app.handle().state<WorkforceBroker>().generation.load(), 0u);
}

}  // namespace
}  // namespace yelt::workforce_broker::testing
