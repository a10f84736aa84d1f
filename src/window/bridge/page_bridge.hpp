#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fwd.hpp"
#include "window/bridge/invoke.hpp"

namespace yelt::window {

// The protocol between the layer and the bridge of its own pages, whichever backend carries it:
// the call a page posts, the answer it gets back, and the script that hands it an event. The
// page's side of it is `window.__YELT_BRIDGE__` (invoke, listen, unlisten, dispatch).

// The event a window's close request is sent to its page as; a page that listens to it decides
// itself when the window goes (with "plugin:window|destroy").
inline constexpr std::string_view close_requested_event = "window:close-requested";

// The members of the message a page posts for a call, as the page's bridge writes them.
inline constexpr std::string_view key_member = "key";
inline constexpr std::string_view command_member = "command";
inline constexpr std::string_view payload_member = "payload";

// One text member of a message a page posted, by name: nullopt when the member is missing or is
// not a text. Each backend reads its own kind of message through one of these.
using MessageMember = std::function<std::optional<std::string>(std::string_view name)>;

// The call that a posted message carries: its key, command and payload (the payload as JSON
// text). The key is read first: a message whose key is not `invoke_key` is
// dropped (nullopt) before anything else of it is looked at, so a page without the key cannot
// have the window thread copy a payload of any size. Without the key there is nothing to
// answer, as for every dropped call. The caller adds where the call came from (from_page).
std::optional<InvokeRequest> read_bridge_call(const MessageMember& member,
                                              std::string_view invoke_key);

// Marks a call with the window it came from (whose one web view carries the window's label) and
// the origin of the page it came from, decided from the page's address by page_origin.
void from_page(InvokeRequest& request, const std::string& window, std::string_view page_address,
               const std::vector<std::string>& schemes);

// What a call's answer is sent back to the page as: {"ok":..,"value":..} (window::answer_text),
// or an empty text when the call was dropped (the page's promise then never settles).
std::string answer_text(const std::optional<InvokeAnswer>& answer);

// A script that hands an event to the page's bridge: to the subscription `listener`, or to every
// subscription of the event when none is given.
std::string dispatch_script(std::string_view event, const Json& payload,
                            std::optional<std::uint64_t> listener);

// JSON text as a JavaScript literal: everything outside ASCII is escaped, which keeps line and
// paragraph separators out of the script text.
std::string script_literal(const Json& value);

}  // namespace yelt::window
