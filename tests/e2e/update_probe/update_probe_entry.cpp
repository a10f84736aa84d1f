// The entry of the updater probes: the production edition (the one the updater joins), at the
// version this build names, with the updater's feed and public key taken from the test's
// environment, so that one probe page built twice is an installed release and the release that
// replaces it. The environment outlives a restart, which therefore reads the same feed.
#include <cstdlib>

#include "app/program_context.hpp"
#include "app/run_app.hpp"
#include "common/json.hpp"
#include "config/configuration.hpp"
#include "window/webkitgtk/webkitgtk_backend.hpp"
#include "yelt_frontend_assets.hpp"

namespace yelt::app {
namespace {

constexpr std::string_view probe_version = YELT_UPDATE_PROBE_VERSION;
constexpr const char* feed_variable = "YELT_UPDATE_PROBE_FEED";
constexpr const char* pubkey_variable = "YELT_UPDATE_PROBE_PUBKEY";

std::expected<window::Context, std::string> probe_context() {
    auto context = app::build_program_context(config::production_id);
    if (!context) {
        return context;
    }
    auto version = config::parse_version(probe_version);
    if (!version) {
        return std::unexpected(version.error());
    }
    context->config.version = probe_version;
    context->package_info.version = *version;
    const char* feed = std::getenv(feed_variable);
    const char* pubkey = std::getenv(pubkey_variable);
    if (feed == nullptr || pubkey == nullptr) {
        return std::unexpected(std::string("the updater probe needs ") + feed_variable + " and " +
                               pubkey_variable);
    }
    auto& updater = context->config.plugins["updater"];
    updater["endpoints"] = Json::array({std::string(feed)});
    updater["pubkey"] = std::string(pubkey);
    context->assets = frontend::interface_assets();
    return context;
}

}  // namespace

void run_app() {
    StartOptions options;
    options.make_backend = [] {
        return std::make_unique<window::gtk::WebKitGtkBackend>();
    };
    options.build_context = probe_context;
    std::exit(run_app_with(std::move(options)));
}

}  // namespace yelt::app
