#pragma once

#include <string>
#include <string_view>

#include "window/acl.hpp"

namespace yelt::window {

// The manifests of the layer's own plugins, keyed as grants name them: core:app, core:event,
// core:image, core:menu, core:path, core:resources, core:tray, core:webview, core:window,
// process and updater. Each lists the allow and deny permission of every command its plugin
// offers; the image, menu, path, resources and tray plugins offer none here.
Manifests core_plugin_manifests();

// The plugin that a manifest key belongs to: "core:window" -> "window", "process" -> "process".
std::string plugin_of_manifest(std::string_view manifest_key);

}  // namespace yelt::window
