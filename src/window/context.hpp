#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "window/app_config.hpp"
#include "window/assets/interface_asset_table.hpp"

namespace yelt::window {

class CommandAuthority;

struct Icon {
    std::vector<std::uint8_t> png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Everything the application is built from, assembled once at start.
struct Context {
    AppConfig config;
    PackageInfo package_info;
    std::optional<Icon> default_window_icon;
    // The interface's files, served under the application's own origin. An empty table answers
    // every request with the not-found error.
    InterfaceAssetTable assets;
    // Decides which pages and windows may call which commands. Required: an application is not
    // built without one (AppBuilder::build refuses).
    std::shared_ptr<const CommandAuthority> authority;
};

}  // namespace yelt::window
