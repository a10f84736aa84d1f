#pragma once

#include <memory>

#include "window/plugin.hpp"

namespace yelt::window {

// "plugin:process|restart": starts the program again and ends this instance.
class ProcessPlugin : public Plugin {
public:
    std::string_view name() const override { return "process"; }
    bool handle(const AppHandle& app, const Window& caller, std::string_view command,
                const InvokeRequest& request, InvokeResponder& responder) override;
};

std::shared_ptr<Plugin> process_plugin();

}  // namespace yelt::window
