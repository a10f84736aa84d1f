#include <cstdlib>

#include "app/program_context.hpp"
#include "app/run_app.hpp"
#include "window/webkitgtk/webkitgtk_backend.hpp"
#include "yelt_frontend_assets.hpp"

namespace yelt::app {
namespace {

// The edition of this executable: the build's bundle identifier, unless the executable's target
// names another one (the end-to-end tests build one program per edition they drive).
#ifdef YELT_ENTRY_BUNDLE_ID
constexpr std::string_view entry_bundle_id = YELT_ENTRY_BUNDLE_ID;
#else
constexpr std::string_view entry_bundle_id = config::built_bundle_id;
#endif

}  // namespace

void run_app() {
    StartOptions options;
    options.make_backend = [] {
        return std::make_unique<window::gtk::WebKitGtkBackend>();
    };
    options.build_context = []() -> std::expected<window::Context, std::string> {
        auto context = build_program_context(entry_bundle_id);
        if (context) {
            context->assets = frontend::interface_assets();
        }
        return context;
    };
    std::exit(run_app_with(std::move(options)));
}

}  // namespace yelt::app
