#include "window/webkitgtk/app_origin.hpp"

namespace yelt::window::gtk {

std::string window_address(std::string_view url, bool remote) {
    if (remote) {
        return std::string(url);
    }
    while (url.starts_with('/')) {
        url.remove_prefix(1);
    }
    return std::string(app_origin) + "/" + std::string(url);
}

bool is_app_page(std::string_view address) {
    if (!address.starts_with(app_origin)) {
        return false;
    }
    address.remove_prefix(app_origin.size());
    // The origin ends here: a path, a query, a fragment or nothing; "yelt://localhost.evil/" or
    // "yelt://localhost:8080/" are other origins.
    return address.empty() || address.front() == '/' || address.front() == '?' ||
           address.front() == '#';
}

}  // namespace yelt::window::gtk
