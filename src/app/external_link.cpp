/*
 * Sorts an address into refuse, open now or ask first, and carries out that decision as a
 * coroutine. Asking crosses threads: a closure posted to the window thread shows the box and sends
 * the answer through a one-shot channel, while a blocking-pool job waits for it and the coroutine
 * stays suspended. Releasing the sender without an answer ends that wait with an error. The list
 * of hosts that open without asking is checked at compile time.
 */
#include "app/external_link.hpp"

#include <algorithm>
#include <optional>

#include "common/text_format.hpp"
#include "config/deployment_values.hpp"
#include "platform/gio_browser_launcher.hpp"
#include "platform/gtk_confirmation_box.hpp"
#include "window/app_handle.hpp"
#include "window/runtime/runtime.hpp"

namespace yelt::app {
namespace {

// Each trusted host must be comparable with a lower-cased serialized host as it stands.
constexpr bool is_plain_lower_host(std::string_view host) {
    if (host.empty() || host.back() == '.' || host.front() == '.') {
        return false;
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// Compares each host with the later ones only, which covers every pair once; the static_assert
// below turns a bad entry into a build failure.
constexpr bool trusted_hosts_are_well_formed() {
    const auto& hosts = deployment::TRUSTED_LINK_HOSTS;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (!is_plain_lower_host(hosts[i])) {
            return false;
        }
        for (std::size_t j = i + 1; j < hosts.size(); ++j) {
            if (hosts[i] == hosts[j]) {
                return false;
            }
        }
    }
    return true;
}
static_assert(trusted_hosts_are_well_formed(),
              "every trusted link host is a distinct lower-case host name without port or "
              "trailing dot");

// Changes ASCII letters only, whatever the locale, and leaves other bytes alone.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool is_trusted_host(std::string_view host) {
    const auto& hosts = deployment::TRUSTED_LINK_HOSTS;
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

std::expected<void, std::string> open_in_browser(platform::BrowserLauncher& launcher,
                                                 const url::Url& address) {
    if (!launcher.open(address.href())) {
        return std::unexpected(std::string(could_not_open_browser_text));
    }
    return {};
}

}  // namespace

ExternalLinkDecision classify_external_url(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) {
        return Refuse{std::string(invalid_address_text)};
    }
    url::Url address = std::move(*parsed);
    if (!address.has_host() || address.hostname().empty()) {
        return Refuse{std::string(unsafe_address_text)};
    }
    std::string host = ascii_lower(address.hostname());
    // Credentials in the address are refused even for a listed host, since this check comes before
    // the list lookup.
    if (address.scheme() != "https" || !address.username().empty() || !address.password().empty()) {
        return Refuse{std::string(unsafe_address_text)};
    }
    if (auto port = address.port_number()) {
        std::string shown = format_text("{}:{}", host, static_cast<unsigned>(*port));
        return AskFirst{std::move(address), std::move(shown)};
    }
    if (is_trusted_host(host)) {
        return OpenNow{std::move(address)};
    }
    return AskFirst{std::move(address), std::move(host)};
}

ExternalLinkServices desktop_link_services() {
    return {std::make_shared<platform::GtkConfirmationBox>(),
            std::make_shared<platform::GioBrowserLauncher>()};
}

bool confirm_unrecognized_site(platform::ConfirmationBox& box, std::string_view shown_host) {
    return box.confirm(unrecognized_site_caption, format_text(unrecognized_site_text, shown_host));
}

void prompt_open_url_on_main_thread(platform::ConfirmationBox& box, const std::string& shown_host,
                                    window::OneShotSender<bool> answer) {
    answer.send(confirm_unrecognized_site(box, shown_host));
}

std::expected<bool, window::ChannelClosed> wait_for_main_thread_answer(
    window::OneShotReceiver<bool> answer) {
    return answer.receive();
}

window::Task<std::expected<void, std::string>> open_external_url_with(ExternalLinkServices services,
                                                                      window::Window window,
                                                                      std::string url) {
    ExternalLinkDecision decision = classify_external_url(url);
    if (auto* refused = std::get_if<Refuse>(&decision)) {
        co_return std::unexpected(std::move(refused->message));
    }
    if (auto* open = std::get_if<OpenNow>(&decision)) {
        co_return open_in_browser(*services.launcher, open->address);
    }
    // This reference points into decision, which lives in the coroutine frame, so it stays valid
    // across the suspension below.
    auto& ask = std::get<AskFirst>(decision);

    // No structured bindings across a suspension: GCC 12 mishandles their lifetimes.
    auto channel = window::oneshot<bool>();
    // A posted closure must be copyable; the sending end travels in a slot that the first run
    // empties. A closure that never runs (the loop ended first) releases it when destroyed.
    auto slot =
        std::make_shared<std::optional<window::OneShotSender<bool>>>(std::move(channel.first));
    // The closure holds its own box pointer and host because it can run after this coroutine has
    // already returned.
    const bool posted = window.post([box = services.box, host = ask.shown_host, slot] {
        if (!*slot) {
            return;
        }
        // Moving the sender out leaves the optional engaged; the reset is what marks it as used.
        // The sender is then handed over by value, so an exception from the box destroys it and
        // closes the channel.
        window::OneShotSender<bool> answer = std::move(**slot);
        slot->reset();
        try {
            prompt_open_url_on_main_thread(*box, host, std::move(answer));
        } catch (...) {
            // The box failed without an answer; the released channel tells the waiting side.
        }
    });
    // Nothing will answer if the closure was not accepted, so the wait is never started.
    if (!posted) {
        co_return std::unexpected(std::string(could_not_ask_text));
    }
    auto app = window.app_handle();
    if (!app) {
        co_return std::unexpected(std::string(could_not_ask_text));
    }
    std::function<std::expected<bool, window::ChannelClosed>()> wait =
        [receiver = std::move(channel.second)] {
            return wait_for_main_thread_answer(receiver);
        };
    auto outcome = co_await app->runtime().blocking(wait);
    // Two layers can fail: the outer one is the blocking job itself, the inner one a channel
    // closed without an answer. Only the value inside both is the member's choice.
    if (!outcome || !*outcome) {
        co_return std::unexpected(std::string(could_not_ask_text));
    }
    // Declining counts as success, so the interface gets no error message.
    if (!**outcome) {
        co_return std::expected<void, std::string>{};
    }
    co_return open_in_browser(*services.launcher, ask.address);
}

window::Task<std::expected<void, std::string>> open_external_url(window::Window window,
                                                                 std::string url) {
    return open_external_url_with(desktop_link_services(), std::move(window), std::move(url));
}

}  // namespace yelt::app
