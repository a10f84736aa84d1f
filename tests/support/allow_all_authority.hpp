#pragma once

#include <memory>
#include <optional>
#include <string>

#include "window/acl/command_authority.hpp"
#include "window/context.hpp"

namespace yelt::test_support {

// A command authority that refuses no call, for tests of what becomes of a call once it is let
// through (routing, plugins, command bodies) where no permission table is under test. The
// program never has one: its context always carries the compiled table.
class AllowAllAuthority final : public window::CommandAuthority {
  public:
    std::optional<std::string> refuse(const window::InvokeRequest&) const override {
        return std::nullopt;
    }
};

// An otherwise empty context whose authority lets every call through.
inline window::Context allow_all_context() {
    window::Context context;
    context.authority = std::make_shared<const AllowAllAuthority>();
    return context;
}

}  // namespace yelt::test_support
