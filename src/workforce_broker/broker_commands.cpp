/*
 * Runs the broker sign-in, refresh and sign-out commands for the main window. A command first
 * checks its arguments where it has limits for them, then goes through command_preflight, which
 * also looks up the broker origin. It then awaits one job, in which job_tools builds a new vault,
 * transport and session store and a broker operation does the real work on them. job_result
 * flattens the outcome. The WorkforceBroker is the state shared between commands; it is passed by
 * reference throughout, while the other arguments are owned by the coroutine.
 */
#include "workforce_broker/broker_commands.hpp"

#include <thread>

#include "account_storage/credential_namespace.hpp"
#include "account_storage/storage_messages.hpp"
#include "common/https_client.hpp"
#include "common/try.hpp"
#include "config/editions.hpp"
#include "platform/secret_service_vault.hpp"
#include "sign_in/auth_catalogue.hpp"
#include "sign_in/pkce.hpp"
#include "window/app_config.hpp"
#include "window/path_resolver.hpp"
#include "window/runtime/runtime.hpp"
#include "workforce_broker/broker_ids.hpp"
#include "workforce_broker/broker_origin.hpp"
#include "workforce_broker/session_refresh.hpp"
#include "workforce_broker/sign_in_cancel.hpp"
#include "workforce_broker/sign_in_finish.hpp"
#include "workforce_broker/sign_out.hpp"

namespace yelt::workforce_broker {
namespace {

using window::main_window_label;
// Amount of randomness asked for in each sign-in's verifier: 32 bytes, or 256 bits.
constexpr std::size_t verifier_bytes = 32;

// The checks every broker command makes before its job: the calling window, then the edition's
// credential namespace. Gives the broker origin (or its refusal) for the job's transport.
std::expected<std::expected<std::string, sign_in::AuthError>, sign_in::AuthError> command_preflight(
    const BrokerServices& services, const window::Window& window, const window::AppHandle& app) {
    // The label decides, so a window under another label is refused before the namespace or the
    // origin is looked at.
    if (window.label() != main_window_label) {
        return std::unexpected(
            sign_in::local_auth_error(sign_in::catalogue::broker_needs_main_window));
    }
    const auto& bundle_id = app.config().identifier;
    // Only the success of the lookup matters here; the namespace itself is not passed on. A bundle
    // identifier without one stops the command before any job starts.
    if (auto ns = account_storage::credential_namespace(bundle_id); !ns) {
        return std::unexpected(sign_in::storage_unavailable_error(ns.error()));
    }
    // The origin result becomes the value of the outer expected, even when it holds an error.
    // YELT_CO_TRY in the commands therefore unwraps only the window and namespace checks, and a
    // refused origin still reaches the job, where the transport receives it. Flattening the two
    // layers would make a refused origin end every command before its operation runs.
    return services.origin_for(bundle_id);
}

// One job's transport, store and clock. The vault lives as long as the job.
struct JobTools {
    // Declared before store so that it is destroyed after it: members go in reverse order, and the
    // store is built over this vault.
    std::shared_ptr<platform::CredentialVault> vault;
    BrokerTransport transport;
    SessionStore store;
};

// Called inside the job, so the vault is made there and not on the calling side. The origin may be
// a refusal; it goes into the transport as it is, and the tools are built either way.
JobTools job_tools(const BrokerServices& services, const window::AppHandle& app,
                   std::expected<std::string, sign_in::AuthError> origin) {
    auto vault = services.make_vault();
    // Must come before the move below, which leaves the local pointer null. Moving the shared_ptr
    // does not move the vault it points to, so the store's vault stays where it was.
    auto store = session_store_for(app, *vault);
    return JobTools{std::move(vault),
                    BrokerTransport(std::move(origin), services.make_client, services.sleep),
                    std::move(store)};
}

// The job's result, or the storage's text when the job did not complete.
template <class T>
std::expected<T, sign_in::AuthError> job_result(
    std::expected<std::expected<T, sign_in::AuthError>, window::JobFailure>&& outcome) {
    if (!outcome) {
        return std::unexpected(sign_in::local_auth_error(sign_in::catalogue::storage_job_failed));
    }
    // The inner result already carries an AuthError, so the operation's own failure passes through
    // unchanged. Only a job that did not complete gets the catalogue error above.
    return std::move(*outcome);
}

}  // namespace

// Fills in each service with a callable that captures nothing, so the returned struct can be moved
// into a coroutine frame without leaving references behind.
BrokerServices desktop_broker_services() {
    BrokerServices services;
    // The configured base is read again on each call, and broker_origin settles it against the
    // bundle identifier and the two edition identifiers.
    services.origin_for = [](std::string_view bundle_id) {
        return broker_origin(bundle_id, configured_broker_base(),
                             BrokerEditions{config::production_id, config::qualification_id});
    };
    services.make_client = [](const HttpsClientOptions& options) {
        return make_https_client(options);
    };
    // Blocks the calling thread, so a pause taken by the transport holds up the job it runs in.
    services.sleep = [](std::chrono::milliseconds pause) {
        std::this_thread::sleep_for(pause);
    };
    services.clock = broker_now_ms;
    services.make_vault = [] {
        return std::make_shared<platform::SecretServiceVault>();
    };
    return services;
}

// Does not fail when the data directory is missing: the store is built holding the error text
// instead, so the job still gets its tools and its operation still runs. The vault is taken by
// reference, and the caller must keep it alive for as long as the store is used.
SessionStore session_store_for(const window::AppHandle& app, platform::CredentialVault& vault) {
    auto data_dir = app.path().app_data_dir();
    if (!data_dir) {
        return SessionStore(
            std::unexpected(std::string(account_storage::storage_unavailable_message)));
    }
    return SessionStore(account_storage::BrokerSessionStore(
        account_storage::StorageContext{app.config().identifier, *data_dir, vault}));
}

// The broker is a reference parameter, so the coroutine frame holds no copy of it: the caller must
// keep it alive until the task has finished. The services and the other arguments are taken by
// value for the opposite reason, as the job refers to them while the coroutine is suspended.
window::Task<StartResult> workforce_sign_in_start_with(BrokerServices services,
                                                       window::Window window, window::AppHandle app,
                                                       WorkforceBroker& broker, std::string method,
                                                       std::optional<std::string> email,
                                                       std::optional<bool> routed) {
    // The method is compared exactly, so a different spelling or letter case is refused.
    if (method != email_method && method != google_method) {
        co_return std::unexpected(sign_in::local_auth_error(sign_in::catalogue::method_invalid));
    }
    // The limit counts bytes, not characters, and a length equal to it is accepted. A missing
    // email passes.
    if (email && email->size() > max_email_bytes) {
        co_return std::unexpected(sign_in::local_auth_error(sign_in::catalogue::email_invalid));
    }
    auto origin = YELT_CO_TRY(command_preflight(services, window, app));
    // The verifier is left blank here and filled in by the job. The arguments are moved only now,
    // after the checks that read them, and an absent routed counts as false.
    SignInStartRequest request{std::move(method), std::move(email), routed.value_or(false), ""};
    auto job = [&services, &app, &broker, &request, origin = std::move(origin)]() -> StartResult {
        auto tools = job_tools(services, app, origin);
        // The verifier goes into a copy, so the request in the coroutine frame never holds it.
        SignInStartRequest sent = request;
        auto verifier = sign_in::random_url_token(verifier_bytes);
        if (!verifier) {
            // The secure random source failed: the sign-in cannot start.
            return std::unexpected(sign_in::local_auth_error(sign_in::catalogue::start_invalid));
        }
        sent.verifier = std::move(*verifier);
        return start_broker_sign_in(broker, tools.transport, sent, services.clock);
    };
    auto outcome = co_await app.runtime().vault_work(job);
    co_return job_result(std::move(outcome));
}

window::Task<SessionResult> workforce_sign_in_finish_with(
    BrokerServices services, window::Window window, window::AppHandle app, WorkforceBroker& broker,
    std::string attempt_id, std::optional<std::string> code) {
    // Checked before the window, so an overlong code gives code_invalid whichever window sent it.
    // A missing code is not an error here and is passed on as absent.
    if (code && code->size() > max_email_code_bytes) {
        co_return std::unexpected(sign_in::local_auth_error(sign_in::catalogue::code_invalid));
    }
    auto origin = YELT_CO_TRY(command_preflight(services, window, app));
    // The origin is moved into the closure and owned by it, while the rest is reached by reference
    // through the coroutine frame. Since the lambda is not mutable, job_tools receives a copy of
    // the origin.
    auto job = [&services, &app, &broker, &attempt_id, &code,
                origin = std::move(origin)]() -> SessionResult {
        auto tools = job_tools(services, app, origin);
        return finish_broker_sign_in(broker, tools.transport, tools.store, attempt_id, code,
                                     services.clock);
    };
    auto outcome = co_await app.runtime().vault_work(job);
    co_return job_result(std::move(outcome));
}

window::Task<DoneResult> workforce_sign_in_cancel_with(BrokerServices services,
                                                       window::Window window, window::AppHandle app,
                                                       WorkforceBroker& broker,
                                                       std::optional<std::string> attempt_id) {
    auto origin = YELT_CO_TRY(command_preflight(services, window, app));
    // The optional attempt is handed over as it came, so what an absent one means is decided by
    // cancel_broker_sign_in.
    auto job = [&services, &app, &broker, &attempt_id, origin = std::move(origin)]() -> DoneResult {
        auto tools = job_tools(services, app, origin);
        return cancel_broker_sign_in(broker, tools.transport, tools.store, attempt_id);
    };
    auto outcome = co_await app.runtime().vault_work(job);
    co_return job_result(std::move(outcome));
}

window::Task<SessionResult> workforce_session_refresh_with(BrokerServices services,
                                                           window::Window window,
                                                           window::AppHandle app,
                                                           WorkforceBroker& broker,
                                                           std::optional<bool> force) {
    auto origin = YELT_CO_TRY(command_preflight(services, window, app));
    // An absent flag means an unforced refresh. The plain bool is captured by value.
    bool forced = force.value_or(false);
    auto job = [&services, &app, &broker, forced, origin = std::move(origin)]() -> SessionResult {
        auto tools = job_tools(services, app, origin);
        return refresh_broker_session(broker, tools.transport, tools.store, forced, services.clock);
    };
    auto outcome = co_await app.runtime().vault_work(job);
    co_return job_result(std::move(outcome));
}

// Takes no arguments to check, so the preflight is the only thing that can stop it before the job.
// A refused origin does not: sign_out_broker_session still gets the store along with a transport
// holding the refusal.
window::Task<DoneResult> workforce_sign_out_with(BrokerServices services, window::Window window,
                                                 window::AppHandle app, WorkforceBroker& broker) {
    auto origin = YELT_CO_TRY(command_preflight(services, window, app));
    auto job = [&services, &app, &broker, origin = std::move(origin)]() -> DoneResult {
        auto tools = job_tools(services, app, origin);
        return sign_out_broker_session(broker, tools.transport, tools.store, services.clock);
    };
    auto outcome = co_await app.runtime().vault_work(job);
    co_return job_result(std::move(outcome));
}

// Builds a new set of services for the call and moves it into the coroutine, whose frame then owns
// what the job refers to. The broker alone stays the caller's.
window::Task<StartResult> workforce_sign_in_start(window::Window window, window::AppHandle app,
                                                  WorkforceBroker& broker, std::string method,
                                                  std::optional<std::string> email,
                                                  std::optional<bool> routed) {
    return workforce_sign_in_start_with(desktop_broker_services(), std::move(window),
                                        std::move(app), broker, std::move(method), std::move(email),
                                        routed);
}

window::Task<SessionResult> workforce_sign_in_finish(window::Window window, window::AppHandle app,
                                                     WorkforceBroker& broker,
                                                     std::string attempt_id,
                                                     std::optional<std::string> code) {
    return workforce_sign_in_finish_with(desktop_broker_services(), std::move(window),
                                         std::move(app), broker, std::move(attempt_id),
                                         std::move(code));
}

window::Task<DoneResult> workforce_sign_in_cancel(window::Window window, window::AppHandle app,
                                                  WorkforceBroker& broker,
                                                  std::optional<std::string> attempt_id) {
    return workforce_sign_in_cancel_with(desktop_broker_services(), std::move(window),
                                         std::move(app), broker, std::move(attempt_id));
}

window::Task<SessionResult> workforce_session_refresh(window::Window window, window::AppHandle app,
                                                      WorkforceBroker& broker,
                                                      std::optional<bool> force) {
    return workforce_session_refresh_with(desktop_broker_services(), std::move(window),
                                          std::move(app), broker, force);
}

window::Task<DoneResult> workforce_sign_out(window::Window window, window::AppHandle app,
                                            WorkforceBroker& broker) {
    return workforce_sign_out_with(desktop_broker_services(), std::move(window), std::move(app),
                                   broker);
}

}  // namespace yelt::workforce_broker
