#include "window/plugins/core_plugins.hpp"

#include "window/plugins/app_plugin.hpp"
#include "window/plugins/event_plugin.hpp"
#include "window/plugins/webview_plugin.hpp"
#include "window/plugins/window_plugin.hpp"

namespace yelt::window {

std::vector<std::shared_ptr<Plugin>> core_plugins() {
    return {app_plugin(), event_plugin(), webview_plugin(), window_plugin()};
}

}  // namespace yelt::window
