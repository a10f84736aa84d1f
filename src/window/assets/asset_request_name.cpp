/*
 * Turns a request URI into the name of the asset it asks for: the first step cuts out the path,
 * the second decodes it.
 */
#include "window/assets/asset_request_name.hpp"

#include <algorithm>

#include "common/percent_encoding.hpp"

namespace yelt::window {
std::string_view uri_path(std::string_view uri) noexcept {
    const std::size_t colon = uri.find(':');
    // A colon ends a scheme only before any "/", "?" or "#", so "/a:b" stays whole.
    if (colon != std::string_view::npos && uri.find_first_of("/?#") > colon) {
        uri.remove_prefix(colon + 1);
    }
    if (uri.starts_with("//")) {
        uri.remove_prefix(std::min(uri.find_first_of("/?#", 2), uri.size()));
    }
    return uri.substr(0, uri.find_first_of("?#"));
}

std::string asset_request_name(std::string_view request_path) {
    // Dropped before decoding, so a trailing "%2F" is not taken for it.
    if (request_path.ends_with('/')) {
        request_path.remove_suffix(1);
    }
    std::string name = url::percent_decode_utf8(request_path);
    if (name.empty()) {
        return "index.html";
    }
    if (name.starts_with('/')) {
        name.erase(0, 1);
    }
    return name;
}

}  // namespace yelt::window
