#pragma once

// The member's default browser for the tests against the OpenID provider: libcurl with a cookie
// jar kept for the life of the browser (the provider's session cookie survives from one visit
// to the next), the sign-in host reached at 127.0.0.1 with the test authority trusted. Sent to
// an address, it follows the provider's redirects, fills in and sends every form the provider
// shows (the login form with the member's name, the consent form as it is), and ends on the
// program's loopback callback, as a member at a real browser would.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser_launcher.hpp"

namespace yelt::oidc::testing {

// What one visit saw.
struct BrowserVisit {
    // The address it was sent to.
    std::string address;
    // The forms it filled in, by the provider's name for them ("login", "consent"), in order.
    std::vector<std::string> forms;
    // The query the provider redirected to the loopback callback with, and the status line of
    // the program's answer page; empty when the visit never got there.
    std::string callback_query;
    std::string callback_status;
    // Why the visit stopped short of the callback; empty when it got there.
    std::string failure;
};

class ScriptedBrowser final : public platform::BrowserLauncher {
  public:
    ScriptedBrowser(std::uint16_t provider_port, std::string ca_file, std::string member);
    ~ScriptedBrowser() override;
    ScriptedBrowser(const ScriptedBrowser&) = delete;
    ScriptedBrowser& operator=(const ScriptedBrowser&) = delete;

    std::expected<void, std::string> open(std::string_view url) override;

    // The visit of the index-th launch once it has ended; none when it has not ended within the
    // limit.
    std::optional<BrowserVisit> finished_visit(
        std::size_t index, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    std::size_t launches() const;

  private:
    struct Jar;
    BrowserVisit visit(const std::string& address);

    std::uint16_t provider_port_;
    std::string ca_file_;
    std::string member_;
    std::unique_ptr<Jar> jar_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::optional<BrowserVisit>> visits_;
    // Last, so that the visits end (and are joined) before anything they use goes.
    std::vector<std::jthread> threads_;
};

}  // namespace yelt::oidc::testing
