#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_fwd.hpp"

namespace yelt {

// The JSON reader takes a NUL byte for the end of its input and ignores whatever follows, so
// "[1]\0junk" would read as [1]. No JSON text holds a NUL byte (inside strings control
// characters are escaped), so text from outside is read through these, which refuse one.
inline bool holds_nul_byte(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The deepest nesting of arrays and objects taken in JSON text from outside; the root container
// is at depth 1. The reader itself follows any depth, but copying, comparing or writing out a
// value recurses once per level, so a text of a few hundred kilobytes nested all the way down
// would exhaust the stack after it was read. Deeper text is refused before any value is built.
inline constexpr int max_json_depth = 512;

// Where the text first opens an array or object beyond max_json_depth: the offset of that
// bracket, or none. One pass that counts brackets outside strings and builds nothing; on JSON
// text the count is the nesting exactly, and text that is not JSON is refused by the reader in
// any case.
std::optional<std::size_t> nesting_beyond_bound(std::string_view text);

// The value of the text, or a discarded value when the text is not JSON or nests deeper than
// max_json_depth.
template <class Value = Json>
Value parse_json_text(std::string_view text, typename Value::parser_callback_t callback = nullptr) {
    if (holds_nul_byte(text) || nesting_beyond_bound(text)) {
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

// The value as JSON text on one line, every character outside ASCII escaped when `ascii`. A
// string or member name that is not valid UTF-8 (a file name or a system text in another
// character set) is written as repair_utf8 makes it, where the writer itself would throw.
std::string json_text(const Json& value, bool ascii = false);

// The JSON reader's error text for a NUL byte at the offset.
inline std::string nul_byte_error(std::size_t offset) {
    return nlohmann::detail::parse_error::create(
               101, offset + 1,
               "syntax error while parsing value - invalid literal; last read: '<U+0000>'", nullptr)
        .what();
}

// The same form of error for nesting beyond max_json_depth, at the offset of the bracket that
// goes too deep.
std::string nesting_error(std::size_t offset);

}  // namespace yelt
