#pragma once

#include <string>
#include <string_view>

namespace yelt::window {

// The path of an absolute URI, still percent-encoded: what follows the scheme and the authority,
// up to the query or fragment ("yelt://localhost/a/b.js?v=1" gives "/a/b.js", "yelt://localhost"
// gives "").
std::string_view uri_path(std::string_view uri) noexcept;

// The name that a request path asks for under the application's origin: one trailing "/"
// dropped, percent-escapes decoded (U+FFFD for bytes that are not UTF-8), then "index.html" for
// an empty path, else the path without its leading "/".
std::string asset_request_name(std::string_view request_path);

}  // namespace yelt::window
