/*
 * Builds the refusal texts of the JSON readers and holds the small text cuts they share.
 * describe_json trims a value and names its kind, and invalid_type sets that name beside what was
 * expected. Nothing here checks grammar, so a malformed text still gets a description.
 */
#include "window/bridge/json_reasons.hpp"

#include "common/text_format.hpp"
#include "window/bridge/json_scanner.hpp"
#include "window/bridge/payload.hpp"
#include "window/bridge/payload_messages.hpp"

namespace yelt::window {
namespace {

// Numbers are quoted in reasons up to this length.
constexpr std::size_t max_quoted_number = 40;

}  // namespace

std::string malformed_reason(std::size_t at) {
    return format_text(invalid_value_reason, format_text(found_malformed_json, at),
                       expected_json_payload);
}

std::string quoted_number(std::string_view json) {
    std::size_t length = 0;
    while (length < json.size() && !is_space(json[length]) && json[length] != ',' &&
           json[length] != ']' && json[length] != '}') {
        ++length;
    }
    // A number of 40 characters is quoted whole; one of 41 becomes its first 40 and "...".
    if (length > max_quoted_number) {
        return std::string(json.substr(0, max_quoted_number)) + "...";
    }
    return std::string(json.substr(0, length));
}

std::string invalid_type(std::string_view json, std::string_view expected) {
    return format_text(invalid_type_reason, describe_json(json), expected);
}

// Looks at the spelling, not the value: "1e3" counts although it equals 1000, so read_unsigned
// refuses it as a wrong type.
bool has_fraction_or_exponent(std::string_view number) {
    return number.find_first_of(".eE") != std::string_view::npos;
}

// Where a number's text ends.
std::size_t number_length(std::string_view json) {
    // Collects number characters in any order, so "1-2" has length 3; the readers catch such text
    // because from_chars must consume all of it.
    std::size_t length = 0;
    while (length < json.size() &&
           (is_digit(json[length]) || json[length] == '-' || json[length] == '+' ||
            json[length] == '.' || json[length] == 'e' || json[length] == 'E')) {
        ++length;
    }
    return length;
}

std::string_view trim(std::string_view json) {
    const char* begin = skip_space(json.data(), json.data() + json.size());
    std::size_t end = json.size();
    // The bound at `begin` stops the loop on text of nothing but spaces, which comes out empty.
    while (end > static_cast<std::size_t>(begin - json.data()) && is_space(json[end - 1])) {
        --end;
    }
    return json.substr(static_cast<std::size_t>(begin - json.data()),
                       end - static_cast<std::size_t>(begin - json.data()));
}

std::string describe_json(std::string_view json) {
    json = trim(json);
    if (json.empty()) {
        return std::string(found_null);
    }
    // The first character alone decides; whatever is not a known opening falls through to a quoted
    // number.
    switch (json.front()) {
        case 'n':
            return std::string(found_null);
        case 't':
            return format_text(found_boolean, "true");
        case 'f':
            return format_text(found_boolean, "false");
        case '"':
            return std::string(found_string);
        case '[':
            return std::string(found_array);
        case '{':
            return std::string(found_object);
        default:
            return format_text(found_number, quoted_number(json));
    }
}

}  // namespace yelt::window
