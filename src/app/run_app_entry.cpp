#include <cstdlib>

#include "app/run_app.hpp"
#include "config/app_context.hpp"
#include "window/webkitgtk/webkitgtk_backend.hpp"
#include "yelt_frontend_assets.hpp"

namespace yelt::app {

void run_app() {
    StartOptions options;
    options.make_backend = [] {
        return std::make_unique<window::gtk::WebKitGtkBackend>();
    };
    options.build_context = []() -> std::expected<window::Context, std::string> {
        auto context = config::build_app_context();
        if (context) {
            context->assets = frontend::interface_assets();
        }
        return context;
    };
    std::exit(run_app_with(std::move(options)));
}

}  // namespace yelt::app
