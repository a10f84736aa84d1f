#pragma once

// Outside links: the interface hands every address it wants opened to `open_external_url`. An
// https address of a trusted host opens in the default browser at once, any other https address
// only after the member agrees in a warning box that names the site, and anything else is
// refused.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "common/url.hpp"
#include "platform/browser_launcher.hpp"
#include "platform/confirmation_box.hpp"
#include "window/runtime/oneshot.hpp"
#include "window/runtime/task.hpp"
#include "window/window.hpp"

namespace yelt::app {

inline constexpr std::string_view invalid_address_text = "Yelt refused an invalid web address.";
inline constexpr std::string_view unsafe_address_text = "Yelt refused an unsafe web address.";
inline constexpr std::string_view could_not_ask_text =
    "Yelt could not ask before opening this link.";
inline constexpr std::string_view could_not_open_browser_text =
    "Yelt could not open the system browser.";

// The warning box's caption and text; the shown host goes in place of {}.
inline constexpr std::string_view unrecognized_site_caption = "Yelt";
inline constexpr std::string_view unrecognized_site_text =
    "Open {} in your browser?\n\nYelt doesn't recognize this website. Open it only if you "
    "expected this link.";

struct Refuse {
    std::string message;
};
struct OpenNow {
    url::Url address;
};
struct AskFirst {
    url::Url address;
    // The lower-cased host, followed by ":" and the port when the address names one.
    std::string shown_host;
};
using ExternalLinkDecision = std::variant<Refuse, OpenNow, AskFirst>;

// Decides what happens to an address. No side effects; any thread.
ExternalLinkDecision classify_external_url(std::string_view text);

// The platform services the command uses: the warning box (on the window thread) and the
// default-browser launcher (on the command's task).
struct ExternalLinkServices {
    std::shared_ptr<platform::ConfirmationBox> box;
    std::shared_ptr<platform::BrowserLauncher> launcher;
};

// The desktop's own: the GTK warning box and GIO's default handler.
ExternalLinkServices desktop_link_services();

// Shows the warning box for `shown_host`; true only on OK. Window thread only; blocks there
// until the box closes.
bool confirm_unrecognized_site(platform::ConfirmationBox& box, std::string_view shown_host);

// The closure's work on the window thread: asks, and sends the answer (dropped when nobody
// waits any more). Whatever happens, the sending end is released when it returns.
void prompt_open_url_on_main_thread(platform::ConfirmationBox& box, const std::string& shown_host,
                                    window::OneShotSender<bool> answer);

// The blocking-pool job: waits, without a time limit, for the answer; fails when the channel
// closed without one.
std::expected<bool, window::ChannelClosed> wait_for_main_thread_answer(
    window::OneShotReceiver<bool> answer);

// The command's body with the services it uses. Null when the address opened or the member
// declined; otherwise one of the four messages above.
window::Task<std::expected<void, std::string>> open_external_url_with(ExternalLinkServices services,
                                                                      window::Window window,
                                                                      std::string url);

// The interface command `open_external_url`, on the desktop's services.
window::Task<std::expected<void, std::string>> open_external_url(window::Window window,
                                                                 std::string url);

}  // namespace yelt::app
