/*
 * Chooses the Content-Type of a served file. The key's extension is looked up in a sorted table
 * first, and only when that fails are the body's bytes examined to tell text from binary data. The
 * returned views point at string literals, so they stay valid after the key and the body are gone.
 */
#include "window/assets/asset_content_type.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "common/percent_encoding.hpp"

namespace yelt::window {
namespace {

constexpr std::string_view plain_text = "text/plain; charset=utf-8";
constexpr std::string_view octet_stream = "application/octet-stream";

// Keep the entries in ascending order with lower-case extensions: the lookup is a binary search
// for a lower-cased key. The array size must grow with the list.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> types_by_extension{{
    {"avif", "image/avif"},
    {"bcmap", octet_stream},
    {"cjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"gif", "image/gif"},
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"pfb", "application/x-font-type1"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", plain_text},
    {"wasm", "application/wasm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "application/xml"},
}};

// Also catches a size larger than the list, since the empty entries left at the end would sort
// before the others.
static_assert(std::ranges::is_sorted(types_by_extension, {},
                                     &std::pair<std::string_view, std::string_view>::first));

// The extension of the key's last segment, lower-cased; empty when it has none.
std::string extension_of(std::string_view key) {
    const std::string_view name =
        key.substr(key.rfind('/') == std::string_view::npos ? 0 : key.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    // A leading dot does not start an extension, so "/.config" has none, while "/a/b.min.JS" gives
    // "js".
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    std::string extension(name.substr(dot + 1));
    // Only ASCII letters are changed, whatever the process's locale.
    std::ranges::transform(extension, extension.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    });
    return extension;
}

bool looks_like_text(std::span<const std::uint8_t> body) {
    // Bytes from 0x80 up pass this test and are left to the UTF-8 check; a single zero byte is
    // enough to make the body binary.
    const bool has_control = std::ranges::any_of(body, [](std::uint8_t byte) {
        return (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\f' && byte != '\r') ||
               byte == 0x7F;
    });
    if (has_control) {
        return false;
    }
    return url::is_valid_utf8(
        std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

}  // namespace

std::string_view asset_content_type(std::string_view key, std::span<const std::uint8_t> body) {
    const std::string extension = extension_of(key);
    const auto it = std::ranges::lower_bound(types_by_extension, std::string_view(extension), {},
                                             &std::pair<std::string_view, std::string_view>::first);
    // The search returns the first entry not less than the extension, which may be a different
    // one: "md" lands on "mjs". An empty extension lands on "avif" and fails the comparison as
    // well.
    if (it != types_by_extension.end() && it->first == extension) {
        return it->second;
    }
    return looks_like_text(body) ? plain_text : octet_stream;
}

}  // namespace yelt::window
