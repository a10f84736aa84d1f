#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace yelt {

// Objects keep their members in insertion order: answers and configuration objects are
// compared member by member with what the interface expects.
using Json = nlohmann::ordered_json;

// The JSON reader takes a NUL byte for the end of its input and ignores whatever follows, so
// "[1]\0junk" would read as [1]. No JSON text holds a NUL byte (inside strings control
// characters are escaped), so text from outside is read through these, which refuse one.
inline bool holds_nul_byte(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The value of the text, or a discarded value when the text is not JSON.
template <class Value = Json>
Value parse_json_text(std::string_view text, typename Value::parser_callback_t callback = nullptr) {
    if (holds_nul_byte(text)) {
        return Value(nlohmann::detail::value_t::discarded);
    }
    return Value::parse(text.begin(), text.end(), std::move(callback), false);
}

// The same for bytes (a decoded token payload).
template <class Value = Json>
Value parse_json_text(const std::vector<std::uint8_t>& bytes,
                      typename Value::parser_callback_t callback = nullptr) {
    return parse_json_text<Value>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        std::move(callback));
}

// The JSON reader's error text for a NUL byte at the offset.
inline std::string nul_byte_error(std::size_t offset) {
    return nlohmann::detail::parse_error::create(
               101, offset + 1,
               "syntax error while parsing value - invalid literal; last read: '<U+0000>'", nullptr)
        .what();
}

}  // namespace yelt
