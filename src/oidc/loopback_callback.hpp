#pragma once

// The one redirect the browser brings back from the identity provider, received on the loopback
// interface. Only loopback peers are served, each connection gets at most one bounded request
// and one result page, and only a GET for the path "/" ends the wait.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "account_storage/session_generation.hpp"
#include "platform/loopback_socket.hpp"

namespace yelt::oidc {

// How long the wait and each connection may take.
struct CallbackTimings {
    std::chrono::steady_clock::duration wait_limit = std::chrono::seconds(180);
    std::chrono::steady_clock::duration accept_pause = std::chrono::milliseconds(100);
    std::chrono::steady_clock::duration read_budget = std::chrono::seconds(3);
    std::chrono::steady_clock::duration write_budget = std::chrono::seconds(3);
};

// The largest request head read from one connection; nothing past it is ever read.
inline constexpr std::size_t callback_request_limit = 16384;

// Waits for the callback and gives the authorisation code when the request carries exactly one
// state, equal to the expected one, and exactly one non-empty code. Ends early when the session
// generation moves away from the snapshot (a sign-out). Closes the listener before it returns,
// whatever the outcome.
std::expected<std::string, std::string> await_loopback_callback(
    platform::LoopbackListener listener, std::string_view expected_state, std::uint64_t snapshot,
    const account_storage::SessionGeneration& generation, const CallbackTimings& timings = {});

}  // namespace yelt::oidc
