#pragma once

#include <algorithm>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "window/bridge/invoke.hpp"

namespace yelt::window {

class AppHandle;
class Window;

// Which windows the program's capability grants a plugin command to. A command marked with
// nothing is granted to none: a new command is refused until its declaration says otherwise.
enum class GrantPolicy { none, main_window };

// One command of a plugin, whether the plugin's default permission set allows it, and whom the
// program grants it to.
struct PluginCommand {
    std::string_view name;
    bool in_default_set = false;
    GrantPolicy grant = GrantPolicy::none;
};

// The commands a plugin answers, declared once beside its code: its dispatch, its permission
// manifest and the grants that name its commands are all made from this list.
struct PluginCommands {
    // The key its manifest and permissions go by: "core:window", "process".
    std::string_view manifest_key;
    std::span<const PluginCommand> commands;

    // The name its calls use: the key without "core:" ("plugin:window|minimize").
    constexpr std::string_view plugin_name() const {
        constexpr std::string_view core_prefix = "core:";
        return manifest_key.starts_with(core_prefix) ? manifest_key.substr(core_prefix.size())
                                                     : manifest_key;
    }
    constexpr bool offers(std::string_view command) const {
        return std::ranges::any_of(
            commands, [command](const PluginCommand& entry) { return entry.name == command; });
    }
};

// A group of commands reached as "plugin:<name>|<command>".
class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // Runs once when the plugin joins a running application (or when the loop is ready).
    virtual std::expected<void, std::string> setup(const AppHandle&) { return {}; }
    // Takes the call when it knows `command`; false leaves the responder unanswered.
    virtual bool handle(const AppHandle& app, const Window& caller, std::string_view command,
                        const InvokeRequest& request, InvokeResponder& responder) = 0;
};

}  // namespace yelt::window
