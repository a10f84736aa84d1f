#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace yelt::window {

// The permission system of the layer: manifests name permissions (lists of commands a grant
// allows or denies), and the resolved command table says, per command key, which windows and
// pages hold a grant. Maps are ordered by key in bytewise order.

struct PermissionCommands {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    friend bool operator==(const PermissionCommands&, const PermissionCommands&) = default;
};

struct Permission {
    std::string identifier;
    PermissionCommands commands;
    std::optional<std::string> description;
    friend bool operator==(const Permission&, const Permission&) = default;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    // Permission identifiers, in the order given.
    std::vector<std::string> permissions;
    friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

struct Manifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> permission_sets;
};

using Manifests = std::map<std::string, Manifest>;

// Which pages a grant covers: the application's own pages, or outside pages whose address
// matches one of the patterns.
struct LocalPages {
    friend bool operator==(const LocalPages&, const LocalPages&) = default;
};
struct RemotePages {
    std::vector<std::string> url_patterns;
    friend bool operator==(const RemotePages&, const RemotePages&) = default;
};
using GrantContext = std::variant<LocalPages, RemotePages>;

// One grant of a command: it applies when the page's origin is covered and the calling window's
// label matches a window pattern or the calling web view's label a web-view pattern.
struct Grant {
    GrantContext context = LocalPages{};
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
    friend bool operator==(const Grant&, const Grant&) = default;
};

struct ResolvedCommandTable {
    // Command key ("own_command", "plugin:window|minimize") to its grants. The program's own
    // commands are checked against it exactly like plugin commands.
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
};

}  // namespace yelt::window
