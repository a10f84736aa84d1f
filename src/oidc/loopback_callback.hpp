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

// How long the wait and each connection may take: the wait ends this long after it began, a
// turn without a waiting connection pauses before the next accept, and one request is read and
// one answer page written within its budget (cut to the end of the wait when that is sooner).
inline constexpr std::chrono::seconds callback_wait_limit{180};
inline constexpr std::chrono::milliseconds callback_accept_pause{100};
inline constexpr std::chrono::seconds callback_read_budget{3};
inline constexpr std::chrono::seconds callback_write_budget{3};

// The limits of one wait; the program always uses the ones above, tests shorten them.
struct CallbackTimings {
    std::chrono::steady_clock::duration wait_limit = callback_wait_limit;
    std::chrono::steady_clock::duration accept_pause = callback_accept_pause;
    std::chrono::steady_clock::duration read_budget = callback_read_budget;
    std::chrono::steady_clock::duration write_budget = callback_write_budget;
    friend bool operator==(const CallbackTimings&, const CallbackTimings&) = default;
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
