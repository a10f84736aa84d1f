#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/program_invocation.hpp"
#include "window/plugin.hpp"

namespace yelt::window {

// The commands of the process plugin, in its default set and granted to window `main`: restart.
PluginCommands process_plugin_commands();

// "plugin:process|restart": ends this instance through the ordinary final exit and starts the
// program again in its place, from the executable installed at the program's path by then (an
// update replaces that file) and with the arguments this instance was started with.
class ProcessPlugin : public Plugin {
  public:
    // `program` is taken at start, before anything can replace the executable.
    explicit ProcessPlugin(std::expected<platform::ProgramInvocation, std::string> program)
        : program_(std::move(program)) {}
    std::string_view name() const override { return process_plugin_commands().plugin_name(); }
    bool handle(const AppHandle& app, const Window& caller, std::string_view command,
                const InvokeRequest& request, InvokeResponder& responder) override;

  private:
    std::expected<platform::ProgramInvocation, std::string> program_;
};

// The plugin for this process, as it was started.
std::shared_ptr<Plugin> process_plugin();

}  // namespace yelt::window
