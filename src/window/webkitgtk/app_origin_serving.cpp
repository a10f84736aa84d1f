/*
 * Answers a request under the application's origin with status 500 and a plain-text body that ends
 * with the requested path, whatever the context holds.
 */
#include "window/webkitgtk/app_origin_serving.hpp"

#include <string>

namespace yelt::window::gtk {

SchemeResponse serve_app_origin_path(const Context&, std::string_view path) {
    std::string text = "the interface assets are not part of this build: ";
    text.append(path);
    return SchemeResponse{500,
                          {{"Content-Type", "text/plain; charset=utf-8"}},
                          std::vector<std::uint8_t>(text.begin(), text.end())};
}

}  // namespace yelt::window::gtk
