#pragma once

// The page the browser shows when it lands on the loopback callback: one self-contained HTML
// document (photograph, font and wordmark inlined as data addresses) with a success and a
// failure wording.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "oidc/loopback_callback.hpp"
#include "platform/loopback_socket.hpp"

namespace yelt::oidc {

enum class CallbackOutcome { success, failure };

// The files the page inlines, compiled into the program.
std::span<const std::uint8_t> callback_page_photograph();
std::span<const std::uint8_t> callback_page_font();
std::span<const std::uint8_t> callback_page_wordmark();

// The page with the three files already inlined and the outcome placeholders still open. Built
// once per process, at first use, and never changed afterwards.
const std::string& callback_page_template();

// The whole HTTP answer for an outcome: status line, headers (a policy that allows nothing but
// the inline style and the data addresses, no referrer, no caching, connection close, the exact
// content length) and the page.
std::string callback_page_answer(CallbackOutcome outcome);

// Writes the answer to the connection within the write budget: until `deadline`, but never more
// than `budget` from now. True when all of it was written in time.
bool render_callback_page(platform::LoopbackConnection& connection, CallbackOutcome outcome,
                          std::chrono::steady_clock::time_point deadline,
                          std::chrono::steady_clock::duration budget = callback_write_budget);

}  // namespace yelt::oidc
