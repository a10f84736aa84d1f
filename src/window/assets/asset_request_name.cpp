#include "window/assets/asset_request_name.hpp"

#include <algorithm>
#include <optional>

#include "window/assets/utf8_text.hpp"

namespace yelt::window {
namespace {

std::optional<unsigned> hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return std::nullopt;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) &&
            hex_value(text[i + 2])) {
            out.push_back(
                static_cast<char>(*hex_value(text[i + 1]) * 16 + *hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string_view uri_path(std::string_view uri) noexcept {
    const std::size_t colon = uri.find(':');
    if (colon != std::string_view::npos && uri.find_first_of("/?#") > colon) {
        uri.remove_prefix(colon + 1);
    }
    if (uri.starts_with("//")) {
        uri.remove_prefix(std::min(uri.find_first_of("/?#", 2), uri.size()));
    }
    return uri.substr(0, uri.find_first_of("?#"));
}

std::string asset_request_name(std::string_view request_path) {
    if (request_path.ends_with('/')) {
        request_path.remove_suffix(1);
    }
    std::string name = utf8_lossy(percent_decode(request_path));
    if (name.empty()) {
        return "index.html";
    }
    if (name.starts_with('/')) {
        name.erase(0, 1);
    }
    return name;
}

}  // namespace yelt::window
