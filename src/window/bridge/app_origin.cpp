/*
 * Builds the addresses windows load and decides which addresses count as local. page_origin takes
 * its answer from is_local_address, which tries is_app_page first and then the scheme list.
 */
#include "window/bridge/app_origin.hpp"

#include <algorithm>

namespace yelt::window {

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

bool is_local_address(std::string_view address, const std::vector<std::string>& schemes) {
    if (is_app_page(address)) {
        return true;
    }
    auto colon = address.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    // The scheme is the text before the first colon, compared whole and with case, so a listed
    // name matches neither a longer scheme nor another spelling.
    auto scheme = address.substr(0, colon);
    return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

PageOrigin page_origin(std::string_view address, const std::vector<std::string>& schemes) {
    return PageOrigin{is_local_address(address, schemes), std::string(address)};
}

}  // namespace yelt::window
