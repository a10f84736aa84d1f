#pragma once

#include "platform/browser_launcher.hpp"

namespace yelt::platform {

// The desktop's default handler for the address's scheme, as GIO finds it (the x-scheme-handler
// entries of the member's and the system's mimeapps.list).
class GioBrowserLauncher final : public BrowserLauncher {
  public:
    std::expected<void, std::string> open(std::string_view url) override;
};

}  // namespace yelt::platform
