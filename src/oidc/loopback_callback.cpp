#include "oidc/loopback_callback.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <thread>

#include "common/failure.hpp"
#include "common/form_urlencoded.hpp"
#include "common/percent_encoding.hpp"
#include "common/try.hpp"
#include "common/url.hpp"
#include "oidc/callback_page.hpp"
#include "oidc/oidc_messages.hpp"

namespace yelt::oidc {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// Reads the request head into a buffer of callback_request_limit bytes: the bytes received
// once they hold CR LF CR LF, none when the head did not arrive complete within the budget.
std::optional<std::string> read_request_head(platform::LoopbackConnection& connection,
                                             Clock::time_point ends) {
    std::array<std::uint8_t, callback_request_limit> buffer{};
    std::size_t received = 0;
    constexpr std::string_view head_end = "\r\n\r\n";
    for (;;) {
        const auto left = std::chrono::duration_cast<microseconds>(ends - Clock::now());
        if (left.count() <= 0 || !connection.set_read_timeout(left)) {
            return std::nullopt;
        }
        auto got = connection.read_some(std::span(buffer).subspan(received));
        if (!got || *got == 0) {
            return std::nullopt;
        }
        received += *got;
        std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), received);
        if (received >= head_end.size() && bytes.find(head_end) != std::string_view::npos) {
            return std::string(bytes);
        }
        if (received == buffer.size()) {
            return std::nullopt;
        }
    }
}

// The query of a GET request for the path "/" (empty when it has none), or none for every other
// request.
std::optional<std::string> callback_query(std::string_view head_bytes) {
    const std::string head = url::repair_utf8(head_bytes);
    std::string_view line(head);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    constexpr std::string_view method = "GET ";
    if (!line.starts_with(method)) {
        return std::nullopt;
    }
    auto target = line.substr(method.size());
    target = target.substr(0, target.find(' '));
    // A path (or nothing, read as "/"): anything else would run into the host below, and
    // "GET .x/?..." would read as a request for "/".
    if (!target.empty() && !target.starts_with('/')) {
        return std::nullopt;
    }
    std::string address = "http://localhost";
    address += target;
    auto parsed = url::parse(address);
    if (!parsed || parsed->pathname() != "/") {
        return std::nullopt;
    }
    return parsed->query().value_or(std::string());
}

// One state equal to the expected one and one non-empty code: the code.
std::optional<std::string> callback_code(std::string_view query, std::string_view expected_state) {
    const auto states = url::form_values(query, "state");
    auto codes = url::form_values(query, "code");
    if (states.size() != 1 || states.front() != expected_state || codes.size() != 1 ||
        codes.front().empty()) {
        return std::nullopt;
    }
    return std::move(codes.front());
}

}  // namespace

std::expected<std::string, std::string> await_loopback_callback(
    platform::LoopbackListener listener, std::string_view expected_state, std::uint64_t snapshot,
    const account_storage::SessionGeneration& generation, const CallbackTimings& timings) {
    // The listener is closed on every return, with it the port.
    if (!listener.set_nonblocking()) {
        return fail(callback_unprotected_message);
    }
    const auto deadline = Clock::now() + timings.wait_limit;
    for (;;) {
        if (Clock::now() >= deadline) {
            return fail(callback_timed_out_message);
        }
        YELT_TRY(generation.ensure(snapshot));
        auto accepted = listener.accept();
        if (!accepted) {
            return fail(callback_not_received_message);
        }
        if (!*accepted) {
            std::this_thread::sleep_for(timings.accept_pause);
            continue;
        }
        auto connection = std::move(**accepted);
        if (!platform::is_loopback_peer(connection.peer())) {
            continue;
        }
        const auto write_limit = std::chrono::duration_cast<microseconds>(timings.write_budget);
        if (!connection.set_blocking() || !connection.set_write_timeout(write_limit)) {
            continue;
        }
        (void)connection.set_read_timeout(
            std::chrono::duration_cast<microseconds>(timings.read_budget));

        const auto read_ends = std::min(Clock::now() + timings.read_budget, deadline);
        const auto head = read_request_head(connection, read_ends);
        const auto query = head ? callback_query(*head) : std::nullopt;
        if (!query) {
            // Not the callback (a favicon, another method or path, a slow or oversized
            // request): answered, and the wait goes on.
            (void)render_callback_page(connection, CallbackOutcome::failure, deadline,
                                       timings.write_budget);
            continue;
        }
        auto code = callback_code(*query, expected_state);
        if (!code) {
            (void)render_callback_page(connection, CallbackOutcome::failure, deadline,
                                       timings.write_budget);
            return fail(callback_rejected_message);
        }
        if (!render_callback_page(connection, CallbackOutcome::success, deadline,
                                  timings.write_budget)) {
            return fail(callback_unfinished_message);
        }
        return std::move(*code);
    }
}

}  // namespace yelt::oidc
