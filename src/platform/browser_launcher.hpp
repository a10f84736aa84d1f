#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace yelt::platform {

// Opens an address in the member's default browser.
class BrowserLauncher {
  public:
    virtual ~BrowserLauncher() = default;
    // The error is a diagnostic detail for the caller, never shown to the member as it stands.
    virtual std::expected<void, std::string> open(std::string_view url) = 0;
};

}  // namespace yelt::platform
