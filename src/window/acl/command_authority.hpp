#pragma once

#include <optional>
#include <string>

#include "window/bridge/invoke.hpp"

namespace yelt::window {

// Decides whether a page may make a call at all, before any plugin or command is looked up.
class CommandAuthority {
  public:
    virtual ~CommandAuthority() = default;
    // The refusal text for the page, or nullopt when the call may go ahead.
    virtual std::optional<std::string> refuse(const InvokeRequest& request) const = 0;
};

}  // namespace yelt::window
