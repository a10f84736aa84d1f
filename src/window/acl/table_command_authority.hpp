#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "window/acl/acl.hpp"
#include "window/acl/command_authority.hpp"

namespace yelt::window {

inline constexpr std::string_view not_allowed_by_acl = "Command {} not allowed by ACL";

// The per-window check over a resolved command table. The manifests ride along for readers;
// only the table decides a call. Both are fixed when the authority is made, so reads need no
// lock.
class TableCommandAuthority : public CommandAuthority {
  public:
    TableCommandAuthority(Manifests manifests, ResolvedCommandTable table);

    std::optional<std::string> refuse(const InvokeRequest& request) const override;

    const Manifests& manifests() const { return manifests_; }
    const ResolvedCommandTable& table() const { return table_; }

  private:
    Manifests manifests_;
    ResolvedCommandTable table_;
};

// True when `grant` covers a call from that window, web view and page.
bool grant_applies(const Grant& grant, const InvokeRequest& request);

}  // namespace yelt::window
