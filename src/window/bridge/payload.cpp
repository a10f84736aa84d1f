/*
 * Splits a call's JSON payload into its top-level members and converts the raw text of a member
 * into a typed value. The Payload constructor scans the whole text once and keeps either the
 * members or one reason why it is malformed. optional_member and required_member look a key up and
 * word refusals with the command and key, and the read_ functions then convert the text found.
 * Those functions return only a bare reason, which invalid_args can wrap.
 */
#include "window/bridge/payload.hpp"

#include <charconv>

#include "common/text_format.hpp"
#include "common/try.hpp"
#include "window/bridge/json_reasons.hpp"
#include "window/bridge/json_scanner.hpp"
#include "window/bridge/payload_messages.hpp"

namespace yelt::window {
namespace {

// The key of a member from its raw text, quotes included; nullopt when it is not valid UTF-8.
std::optional<std::string> decode_key(std::string_view raw) {
    // Without a backslash the key is its own text, so dropping the quotes is enough and no parser
    // runs: "id" in quotes is four characters, of which the middle two are kept.
    if (raw.find('\\') == std::string_view::npos) {
        return std::string(raw.substr(1, raw.size() - 2));
    }
    Json key = Json::parse(raw.begin(), raw.end(), nullptr, false);
    if (key.is_discarded() || !key.is_string()) {
        return std::nullopt;
    }
    return key.get<std::string>();
}

}  // namespace

Payload::Payload(const InvokeBody& body) {
    if (!body.is_json()) {
        bytes_ = true;
        return;
    }
    const std::string& text = body.json_text();
    const char* begin = text.data();
    const char* end = begin + text.size();
    JsonScanner scanner(begin, end);
    const char* p = skip_space(begin, end);
    const char* after = nullptr;
    // Any JSON value is accepted, but only an object yields members; for a payload such as [1]
    // each lookup finds nothing.
    if (p != end && *p == '{') {
        auto on_member = [this](std::string_view key, std::string_view value) {
            auto decoded = decode_key(key);
            if (!decoded) {
                return false;
            }
            members_.push_back(Member{std::move(*decoded), value});
            return true;
        };
        // Starts at depth 1 because value(), called with 0, would add one for the object itself;
        // both branches thus share the same nesting limit.
        after = scanner.object(p, 1, &on_member);
    } else {
        after = scanner.value(p, 0);
    }
    if (after != nullptr) {
        after = skip_space(after, end);
        // Only spaces may follow the value: "{} x" is refused at byte 3.
        if (after != end) {
            after = scanner.fail(after);
        }
    }
    if (after == nullptr) {
        // The callback has already stored the members read before the failure, so they are dropped
        // to keep a malformed payload from answering lookups.
        members_.clear();
        malformed_ = malformed_reason(scanner.failed_at());
    }
}

std::optional<std::string_view> Payload::member(std::string_view key) const {
    // Searching from the back lets the last of several equal keys win: {"a":1,"a":2} gives 2 for
    // a.
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
        if (it->key == key) {
            return it->value;
        }
    }
    return std::nullopt;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return format_text(invalid_args_text, key, command, reason);
}

// Raw bytes and malformed text are refused before the lookup, because both leave the member list
// empty and would otherwise look like an absent key. An empty optional therefore means that the
// key is absent, while a member set to null comes back as the text null.
std::expected<std::optional<std::string_view>, std::string> optional_member(
    const ArgumentSource& source, std::string_view key) {
    if (source.payload.is_bytes()) {
        return std::unexpected(invalid_args(
            key, source.command, format_text(bytes_payload_reason, source.command, key)));
    }
    if (const auto& malformed = source.payload.malformed()) {
        return std::unexpected(invalid_args(key, source.command, *malformed));
    }
    return source.payload.member(key);
}

// Turns an absent key into a refusal. A member set to null counts as present and is left to the
// reader of its type.
std::expected<std::string_view, std::string> required_member(const ArgumentSource& source,
                                                             std::string_view key) {
    auto member = YELT_TRY(optional_member(source, key));
    if (!member) {
        return std::unexpected(invalid_args(key, source.command,
                                            format_text(missing_key_reason, source.command, key)));
    }
    return *member;
}

std::expected<std::string, Reason> read_string(std::string_view json) {
    json = trim(json);
    if (json.empty() || json.front() != '"') {
        return std::unexpected(invalid_type(json, expected_string));
    }
    // Parsing decodes the escapes. The scanner has already checked the grammar of a member's text,
    // so a failure here is reported as invalid UTF-8.
    Json value = Json::parse(json.begin(), json.end(), nullptr, false);
    if (value.is_discarded() || !value.is_string()) {
        return std::unexpected(
            format_text(invalid_value_reason, found_invalid_utf8, expected_string));
    }
    return std::move(value.get_ref<std::string&>());
}

std::expected<std::optional<std::string>, Reason> read_optional_string(std::string_view json) {
    json = trim(json);
    if (json == "null") {
        return std::optional<std::string>();
    }
    // Checked here although read_string does it too, so that the reason names the optional type as
    // expected. What read_string can still refuse after this is the parse, hence the fixed reason
    // below.
    if (json.empty() || json.front() != '"') {
        return std::unexpected(invalid_type(json, expected_optional_string));
    }
    auto text = read_string(json);
    if (!text) {
        return std::unexpected(
            format_text(invalid_value_reason, found_invalid_utf8, expected_optional_string));
    }
    return std::optional<std::string>(std::move(*text));
}

std::expected<bool, Reason> read_bool(std::string_view json) {
    json = trim(json);
    // Compares the whole trimmed text, so a quoted "true" is refused as a string.
    if (json == "true" || json == "false") {
        return json == "true";
    }
    return std::unexpected(invalid_type(json, expected_boolean));
}

std::expected<std::optional<bool>, Reason> read_optional_bool(std::string_view json) {
    json = trim(json);
    if (json == "null") {
        return std::optional<bool>();
    }
    if (json == "true" || json == "false") {
        return std::optional<bool>(json == "true");
    }
    return std::unexpected(invalid_type(json, expected_optional_boolean));
}

std::expected<std::uint64_t, Reason> read_unsigned(std::string_view json) {
    json = trim(json);
    if (json.empty() || !is_number_start(json.front())) {
        return std::unexpected(invalid_type(json, expected_unsigned));
    }
    std::string_view number = json.substr(0, number_length(json));
    // Reported as a wrong type, while a negative or too large whole number is reported below as a
    // wrong value.
    if (has_fraction_or_exponent(number)) {
        return std::unexpected(invalid_type(number, expected_unsigned));
    }
    // from_chars takes no minus sign for an unsigned type, so negative zero needs its own case.
    if (number == "-0") {
        return 0;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // 18446744073709551616, one above the largest 64-bit value, sets the error; -5 is refused for
    // its sign.
    if (number.front() == '-' || error != std::errc() || end != number.data() + number.size()) {
        return std::unexpected(
            format_text(invalid_value_reason, quoted_number(number), expected_unsigned));
    }
    return value;
}

std::expected<double, Reason> read_number(std::string_view json) {
    json = trim(json);
    if (json.empty() || !is_number_start(json.front())) {
        return std::unexpected(invalid_type(json, expected_number));
    }
    std::string_view number = json.substr(0, number_length(json));
    double value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // 1e400 is beyond the range of double and is refused, not turned into infinity. Whole numbers
    // above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    if (error != std::errc() || end != number.data() + number.size()) {
        return std::unexpected(
            format_text(invalid_value_reason, quoted_number(number), expected_number));
    }
    return value;
}

std::expected<Json, Reason> read_json(std::string_view json) {
    Json value = parse_json_text(json);
    // A failed parse arrives as a discarded value; it must not be passed on as if it were the
    // member's content.
    if (value.is_discarded()) {
        return std::unexpected(format_text(invalid_value_reason, found_invalid_utf8, "JSON text"));
    }
    return value;
}

}  // namespace yelt::window
