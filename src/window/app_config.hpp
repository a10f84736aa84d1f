#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/semantic_version.hpp"

namespace yelt::window {

// The configuration schema that the window layer reads. The program's own values are built in
// src/config; the layer only knows the shape.

struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
    friend bool operator==(const Color&, const Color&) = default;
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Throttle, Suspend, Disabled };

struct Position {
    double x = 0;
    double y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The label of the application's main window: the first window, the one its grants are for.
inline constexpr std::string_view main_window_label = "main";

// One entry of the configured window list. Defaults are the layer's own. Only what the backends
// honour has a setting: every window can be minimised and maximised, keeps its shadow, has no
// maximum size or zoom keys and keeps its web data.
struct WindowConfig {
    std::string label = std::string(main_window_label);
    bool create = true;
    std::string url = "index.html";
    // Pages of a window are remote when the address is an outside one; the application's own
    // pages are local.
    bool remote_url = false;
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<Position> position;
    std::optional<Color> background_color;
    std::optional<Theme> theme;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    bool hidden_title = false;
    bool transparent = false;
    std::optional<BackgroundThrottling> background_throttling;
    bool resizable = true;
    bool closable = true;
    bool focus = true;
    bool visible = true;
    bool decorations = true;
    bool center = false;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    std::optional<bool> devtools;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string description;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    // Content security policy of the application's own pages.
    std::string csp;
    // Plugin settings by plugin name; members keep their order.
    Json plugins = Json::object();
};

}  // namespace yelt::window
