#pragma once

// The interface's broker commands. Each checks what it can on the calling side (arguments, the
// calling window, the edition's credential namespace, the broker origin), then runs its broker
// operation as one job in the runtime's vault lane with a fresh transport and session store.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_vault.hpp"
#include "sign_in/auth_error.hpp"
#include "window/app_handle.hpp"
#include "window/runtime/task.hpp"
#include "window/window.hpp"
#include "workforce_broker/broker_state.hpp"
#include "workforce_broker/broker_transport.hpp"
#include "workforce_broker/session_store.hpp"
#include "workforce_broker/sign_in_start.hpp"

namespace yelt::workforce_broker {

// What the broker commands reach the world through.
struct BrokerServices {
    // The broker origin of an edition, by bundle identifier.
    std::function<std::expected<std::string, sign_in::AuthError>(std::string_view bundle_id)>
        origin_for;
    HttpsClientFactory make_client;
    Sleeper sleep;
    BrokerClock clock;
    // The credential vault, made once per job.
    std::function<std::shared_ptr<platform::CredentialVault>()> make_vault;
};

// The program's: the compiled-in broker base, the libcurl client on the system's roots, real
// sleeps, the system clock and the desktop session's Secret Service.
BrokerServices desktop_broker_services();

// The saved-session store of the running application over the given vault.
SessionStore session_store_for(const window::AppHandle& app, platform::CredentialVault& vault);

using StartResult = std::expected<WorkforceSignInStart, sign_in::AuthError>;
using SessionResult = std::expected<std::optional<WorkforceSession>, sign_in::AuthError>;
using DoneResult = std::expected<void, sign_in::AuthError>;

window::Task<StartResult> workforce_sign_in_start_with(BrokerServices services,
                                                       window::Window window, window::AppHandle app,
                                                       WorkforceBroker& broker, std::string method,
                                                       std::optional<std::string> email,
                                                       std::optional<bool> routed);
window::Task<SessionResult> workforce_sign_in_finish_with(
    BrokerServices services, window::Window window, window::AppHandle app, WorkforceBroker& broker,
    std::string attempt_id, std::optional<std::string> code);
window::Task<DoneResult> workforce_sign_in_cancel_with(BrokerServices services,
                                                       window::Window window, window::AppHandle app,
                                                       WorkforceBroker& broker,
                                                       std::optional<std::string> attempt_id);

window::Task<SessionResult> workforce_session_refresh_with(BrokerServices services,
                                                           window::Window window,
                                                           window::AppHandle app,
                                                           WorkforceBroker& broker,
                                                           std::optional<bool> force);
window::Task<DoneResult> workforce_sign_out_with(BrokerServices services, window::Window window,
                                                 window::AppHandle app, WorkforceBroker& broker);

// The commands as the dispatch calls them, on the desktop's services.
window::Task<StartResult> workforce_sign_in_start(window::Window window, window::AppHandle app,
                                                  WorkforceBroker& broker, std::string method,
                                                  std::optional<std::string> email,
                                                  std::optional<bool> routed);
window::Task<SessionResult> workforce_sign_in_finish(window::Window window, window::AppHandle app,
                                                     WorkforceBroker& broker,
                                                     std::string attempt_id,
                                                     std::optional<std::string> code);
window::Task<DoneResult> workforce_sign_in_cancel(window::Window window, window::AppHandle app,
                                                  WorkforceBroker& broker,
                                                  std::optional<std::string> attempt_id);

window::Task<SessionResult> workforce_session_refresh(window::Window window, window::AppHandle app,
                                                      WorkforceBroker& broker,
                                                      std::optional<bool> force);
window::Task<DoneResult> workforce_sign_out(window::Window window, window::AppHandle app,
                                            WorkforceBroker& broker);

}  // namespace yelt::workforce_broker
