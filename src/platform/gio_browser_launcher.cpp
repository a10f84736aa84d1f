#include "platform/gio_browser_launcher.hpp"

#include <gio/gio.h>

#include <memory>

namespace yelt::platform {

std::expected<void, std::string> GioBrowserLauncher::open(std::string_view url) {
    const std::string address(url);
    GError* raw_error = nullptr;
    const gboolean launched =
        g_app_info_launch_default_for_uri(address.c_str(), nullptr, &raw_error);
    std::unique_ptr<GError, decltype(&g_error_free)> error(raw_error, &g_error_free);
    if (!launched) {
        return std::unexpected(error ? std::string(error->message)
                                     : std::string("no handler could be started"));
    }
    return {};
}

}  // namespace yelt::platform
