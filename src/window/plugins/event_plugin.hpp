#pragma once

#include <memory>
#include <string_view>

#include "window/plugin.hpp"

namespace yelt::window {

inline constexpr std::string_view listen_command = "listen";
inline constexpr std::string_view unlisten_command = "unlisten";
inline constexpr std::string_view emit_command = "emit";

// The commands of the event plugin, all three in its default set; window `main` is granted
// listen and unlisten.
PluginCommands event_plugin_commands();

inline constexpr std::string_view expected_event_name =
    "an event name of letters, digits, `-`, `/`, `:` and `_`";

// "plugin:event|listen" subscribes the calling page to an event, answers the subscription's id and
// then tells the application's page-listen listeners; "unlisten" ends a subscription by `eventId`;
// "emit" sends an event with an optional `payload` to every target.
class EventPlugin : public Plugin {
  public:
    std::string_view name() const override { return event_plugin_commands().plugin_name(); }
    bool handle(const AppHandle& app, const Window& caller, std::string_view command,
                const InvokeRequest& request, InvokeResponder& responder) override;
};

bool is_valid_event_name(std::string_view name);

std::shared_ptr<Plugin> event_plugin();

}  // namespace yelt::window
