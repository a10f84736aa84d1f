#pragma once

#include <string_view>

namespace yelt::window {

// The texts of argument failures, as the page receives them. An argument failure is always
// "invalid args `<key>` for command `<command>`: <reason>".
inline constexpr std::string_view invalid_args_text = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view missing_key_reason = "command {} missing required key {}";
inline constexpr std::string_view bytes_payload_reason =
    "command {} expected a value for key {} but the IPC call used a bytes payload";

// A command that takes the calling window, called from a web view that is not the only one of
// its window.
inline constexpr std::string_view not_a_webview_window = "current webview is not a WebviewWindow";

// The JSON reader's reasons: what was found, and what was expected.
inline constexpr std::string_view invalid_type_reason = "invalid type: {}, expected {}";
inline constexpr std::string_view invalid_value_reason = "invalid value: {}, expected {}";

// What the reader expected, by kind of value.
inline constexpr std::string_view expected_string = "a string";
inline constexpr std::string_view expected_optional_string = "a string or null";
inline constexpr std::string_view expected_boolean = "a boolean";
inline constexpr std::string_view expected_optional_boolean = "a boolean or null";
inline constexpr std::string_view expected_unsigned =
    "a whole number from 0 to 18446744073709551615";
inline constexpr std::string_view expected_number = "a number";
inline constexpr std::string_view expected_byte_array = "an array of whole numbers from 0 to 255";
inline constexpr std::string_view expected_byte = "a whole number from 0 to 255";
inline constexpr std::string_view expected_json_payload = "a JSON payload";

// How found values are described.
inline constexpr std::string_view found_null = "null";
inline constexpr std::string_view found_boolean = "the boolean {}";
inline constexpr std::string_view found_string = "a string";
inline constexpr std::string_view found_array = "an array";
inline constexpr std::string_view found_object = "an object";
inline constexpr std::string_view found_number = "the number {}";
inline constexpr std::string_view found_invalid_utf8 = "a string that is not valid UTF-8";
inline constexpr std::string_view found_malformed_json = "text that is not JSON (at byte {})";
inline constexpr std::string_view found_at_index = "{} at index {}";

}  // namespace yelt::window
