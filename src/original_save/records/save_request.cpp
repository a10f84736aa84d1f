/*
 * Checks the values of a save request and the window it comes from, answering a refusal with a
 * text for the member. The name is first shown to be well-formed UTF-8 within its byte limit and
 * only then walked character by character. The decoder relies on that order, as it makes no bounds
 * checks of its own.
 */
#include "original_save/records/save_request.hpp"

#include <algorithm>
#include <cstddef>

#include "common/utf8.hpp"

namespace yelt::original_save {
namespace {

// Room for 255 characters of four bytes each, the longest UTF-8 form.
constexpr std::size_t max_name_bytes = 1'020;
constexpr std::size_t max_name_characters = 255;
constexpr std::size_t digest_digits = 64;

// The code point starting at `at` in well-formed UTF-8, and where the next one starts.
char32_t decode_at(std::string_view text, std::size_t& at) {
    auto byte = static_cast<unsigned char>(text[at]);
    // The lead byte alone gives the length, and its low bits start the value: for C3 A9 the length
    // is 2, the value starts at 3, and (3 << 6) | 0x29 gives U+00E9.
    std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t value = length == 1   ? byte
                     : length == 2 ? byte & 0x1F
                     : length == 3 ? byte & 0x0F
                                   : byte & 0x07;
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    at += length;
    return value;
}

// Works on code points, not bytes: the control character U+0085 is stored as C2 85, and the byte
// 85 also occurs inside ordinary characters.
bool is_refused_in_name(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'/' || c == U'\\';
}

bool is_valid_name(std::string_view name) {
    if (name.empty() || name.size() > max_name_bytes || !is_valid_utf8(name)) {
        return false;
    }
    std::size_t characters = 0;
    for (std::size_t at = 0; at < name.size();) {
        if (is_refused_in_name(decode_at(name, at)) || ++characters > max_name_characters) {
            return false;
        }
    }
    return true;
}

bool is_hex_digest(std::string_view digest) {
    return digest.size() == digest_digits && std::all_of(digest.begin(), digest.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace

std::expected<void, std::string> validate_save_request(std::string_view name,
                                                       std::string_view sha256,
                                                       std::uint64_t byte_length,
                                                       std::uint64_t limit) {
    if (!is_valid_name(name)) {
        return std::unexpected(std::string(invalid_original_name));
    }
    if (byte_length < 1 || byte_length > limit || !is_hex_digest(sha256)) {
        return std::unexpected(std::string(invalid_length_or_digest));
    }
    return {};
}

std::expected<std::string, std::string> require_main_window(std::string_view window_label) {
    if (window_label != save_owner_label) {
        return std::unexpected(std::string(requires_main_window));
    }
    return std::string(window_label);
}

}  // namespace yelt::original_save
