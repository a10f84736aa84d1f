/*
 * Turns the body of a command call into raw member texts, and those into typed argument values or
 * a worded reason for refusing them. A Payload scans the JSON once for grammar and keeps the
 * top-level members as views into the text, their values still unparsed. optional_member and
 * required_member look up a key, and the read functions convert the text found. Several readers
 * look only at the first character or at the number's own characters, so they count on the scan
 * having settled the grammar first.
 */
#include "window/payload.hpp"

#include <charconv>
#include <cstring>

#include "common/text_format.hpp"
#include "window/payload_messages.hpp"

namespace yelt::window {
namespace {

// Deeper nesting than this is refused rather than followed.
constexpr int max_depth = 512;
// Numbers are quoted in reasons up to this length.
constexpr std::size_t max_quoted_number = 40;

bool is_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
bool is_digit(char c) {
    // Casting the difference to unsigned lets one comparison cover both ends: '/' minus '0' is -1,
    // which becomes 255 and fails.
    return static_cast<unsigned char>(c - '0') <= 9;
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const char* skip_space(const char* p, const char* end) {
    while (p != end && is_space(*p)) {
        ++p;
    }
    return p;
}

// Checks JSON grammar without building values. Each step returns the position just past what
// it read, or nullptr; `failed_at` then holds where the text stopped being JSON.
class Scanner {
  public:
    Scanner(const char* begin, const char* end) : begin_(begin), end_(end) {}

    // The depth counts the containers already around p, and object and array receive one more.
    // Leading space is not skipped here, so callers do that first. Any character without a case
    // goes to number(), which refuses it unless it is a digit or a minus sign.
    const char* value(const char* p, int depth) {
        if (p == end_) {
            return fail(p);
        }
        switch (*p) {
            case '{':
                return object(p, depth + 1, nullptr);
            case '[':
                return array(p, depth + 1);
            case '"':
                return string(p);
            case 't':
                return literal(p, "true");
            case 'f':
                return literal(p, "false");
            case 'n':
                return literal(p, "null");
            default:
                return number(p);
        }
    }

    // Reads an object; `on_member` (when given) receives each key's raw text (with its quotes)
    // and its value's raw text.
    template <class OnMember>
    const char* object(const char* p, int depth, OnMember* on_member) {
        // Bounds the recursion between value, object and array, and with it the use of the stack.
        // Containers nested 512 deep pass; the 513th fails at its opening bracket.
        if (depth > max_depth) {
            return fail(p);
        }
        p = skip_space(p + 1, end_);
        if (p != end_ && *p == '}') {
            return p + 1;
        }
        for (;;) {
            const char* key_end = string(p);
            if (key_end == nullptr) {
                return nullptr;
            }
            const char* colon = skip_space(key_end, end_);
            if (colon == end_ || *colon != ':') {
                return fail(colon);
            }
            const char* value_begin = skip_space(colon + 1, end_);
            const char* value_end = value(value_begin, depth);
            if (value_end == nullptr) {
                return nullptr;
            }
            // A member is reported once its value has passed, and a false result fails the scan at
            // the key's opening quote. Members reported before a later failure are not taken back,
            // so the receiver has to drop them.
            if (on_member != nullptr &&
                !(*on_member)(std::string_view(p, key_end - p),
                              std::string_view(value_begin, value_end - value_begin))) {
                return fail(p);
            }
            p = skip_space(value_end, end_);
            if (p != end_ && *p == ',') {
                // Another key must follow the comma, so in {"a":1,} the next string() call fails
                // on the brace.
                p = skip_space(p + 1, end_);
                continue;
            }
            if (p != end_ && *p == '}') {
                return p + 1;
            }
            return fail(p);
        }
    }

    // OnMember cannot be deduced from a bare nullptr, so this overload names a function type for
    // it. The null pointer then means that members are checked but not reported.
    const char* object(const char* p, int depth, std::nullptr_t) {
        return object<bool(std::string_view, std::string_view)>(p, depth, nullptr);
    }

    const char* array(const char* p, int depth) {
        if (depth > max_depth) {
            return fail(p);
        }
        p = skip_space(p + 1, end_);
        if (p != end_ && *p == ']') {
            return p + 1;
        }
        for (;;) {
            p = value(p, depth);
            if (p == nullptr) {
                return nullptr;
            }
            p = skip_space(p, end_);
            if (p != end_ && *p == ',') {
                // A trailing comma is refused: in [1,] the next value() call hands the bracket to
                // number(), which fails on it.
                p = skip_space(p + 1, end_);
                continue;
            }
            if (p != end_ && *p == ']') {
                return p + 1;
            }
            return fail(p);
        }
    }

    const char* string(const char* p) {
        if (p == end_ || *p != '"') {
            return fail(p);
        }
        ++p;
        while (p != end_) {
            char c = *p;
            if (c == '"') {
                return p + 1;
            }
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail(p);
            }
            if (c == '\\') {
                if (++p == end_) {
                    return fail(p);
                }
                switch (*p) {
                    case '"':
                    case '\\':
                    case '/':
                    case 'b':
                    case 'f':
                    case 'n':
                    case 'r':
                    case 't':
                        break;
                    case 'u':
                        // The loop ends on the fourth hex digit; the increment after the switch
                        // steps past it, as it does for the one-letter escapes.
                        for (int i = 0; i < 4; ++i) {
                            if (++p == end_ || !is_hex(*p)) {
                                return fail(p);
                            }
                        }
                        break;
                    default:
                        return fail(p);
                }
            }
            ++p;
        }
        return fail(p);
    }

    const char* number(const char* p) {
        if (p != end_ && *p == '-') {
            ++p;
        }
        if (p == end_ || !is_digit(*p)) {
            return fail(p);
        }
        // A leading zero stands alone. For 01 this returns the position of the 1, and the caller
        // fails there because it expects a separator or the end.
        if (*p == '0') {
            ++p;
        } else {
            while (p != end_ && is_digit(*p)) {
                ++p;
            }
        }
        if (p != end_ && *p == '.') {
            ++p;
            if (p == end_ || !is_digit(*p)) {
                return fail(p);
            }
            while (p != end_ && is_digit(*p)) {
                ++p;
            }
        }
        if (p != end_ && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p != end_ && (*p == '+' || *p == '-')) {
                ++p;
            }
            if (p == end_ || !is_digit(*p)) {
                return fail(p);
            }
            while (p != end_ && is_digit(*p)) {
                ++p;
            }
        }
        return p;
    }

    const char* literal(const char* p, std::string_view word) {
        // The length comes first so that memcmp cannot read past the end, as it would for the text
        // "tr". Letters after the word, as in nullx, are left for the caller to refuse.
        if (static_cast<std::size_t>(end_ - p) < word.size() ||
            std::memcmp(p, word.data(), word.size()) != 0) {
            return fail(p);
        }
        return p + word.size();
    }

    // Records the byte offset from the start of the text. The Payload constructor calls this too,
    // for text left over after the value.
    const char* fail(const char* at) {
        failed_at_ = static_cast<std::size_t>(at - begin_);
        return nullptr;
    }
    std::size_t failed_at() const { return failed_at_; }

  private:
    const char* begin_;
    const char* end_;
    std::size_t failed_at_ = 0;
};

std::string malformed_reason(std::size_t at) {
    return format_text(invalid_value_reason, format_text(found_malformed_json, at),
                       expected_json_payload);
}

// The key of a member from its raw text, quotes included; nullopt when it is not valid UTF-8.
std::optional<std::string> decode_key(std::string_view raw) {
    // Without escapes, the key is simply the text between its quotes and needs no parse.
    if (raw.find('\\') == std::string_view::npos) {
        return std::string(raw.substr(1, raw.size() - 2));
    }
    // The last argument makes a failed parse return a discarded value instead of throwing. A lone
    // surrogate escape, which the scanner lets through, is refused here.
    Json key = Json::parse(raw.begin(), raw.end(), nullptr, false);
    if (key.is_discarded() || !key.is_string()) {
        return std::nullopt;
    }
    return key.get<std::string>();
}

// Stops at the first space, comma or closing bracket, so the rest of an array may be passed in:
// "300,1]" gives 300. Longer numbers keep their first 40 characters, followed by three dots.
std::string quoted_number(std::string_view json) {
    std::size_t length = 0;
    while (length < json.size() && !is_space(json[length]) && json[length] != ',' &&
           json[length] != ']' && json[length] != '}') {
        ++length;
    }
    if (length > max_quoted_number) {
        return std::string(json.substr(0, max_quoted_number)) + "...";
    }
    return std::string(json.substr(0, length));
}

std::string invalid_type(std::string_view json, std::string_view expected) {
    return format_text(invalid_type_reason, describe_json(json), expected);
}

// Judges the spelling and not the value, so 1.0 and 1e3 count as non-integers.
bool has_fraction_or_exponent(std::string_view number) {
    return number.find_first_of(".eE") != std::string_view::npos;
}

// Where a number's text ends.
std::size_t number_length(std::string_view json) {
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
    // The bound is the first character that is not a space, so text made up of spaces alone comes
    // out empty.
    while (end > static_cast<std::size_t>(begin - json.data()) && is_space(json[end - 1])) {
        --end;
    }
    return json.substr(static_cast<std::size_t>(begin - json.data()),
                       end - static_cast<std::size_t>(begin - json.data()));
}

bool is_number_start(char c) {
    return c == '-' || is_digit(c);
}

}  // namespace

Payload::Payload(const InvokeBody& body) {
    // A raw body has no members. The flag makes optional_member refuse it with a reason of its own
    // instead of calling the key missing.
    if (!body.is_json()) {
        bytes_ = true;
        return;
    }
    const std::string& text = body.json_text();
    const char* begin = text.data();
    const char* end = begin + text.size();
    Scanner scanner(begin, end);
    const char* p = skip_space(begin, end);
    const char* after = nullptr;
    // Only a top-level object has members to collect; it starts at depth 1, just as value() would
    // start it. Other valid JSON leaves the list empty, so a required key is later reported as
    // missing.
    if (p != end && *p == '{') {
        auto on_member = [this](std::string_view key, std::string_view value) {
            auto decoded = decode_key(key);
            if (!decoded) {
                return false;
            }
            // The value is a view into the body's text, which must stay alive and unchanged for as
            // long as members are read.
            members_.push_back(Member{std::move(*decoded), value});
            return true;
        };
        after = scanner.object(p, 1, &on_member);
    } else {
        after = scanner.value(p, 0);
    }
    if (after != nullptr) {
        after = skip_space(after, end);
        // One value must fill the whole text: "{} x" fails here with offset 3, the position of the
        // x.
        if (after != end) {
            after = scanner.fail(after);
        }
    }
    if (after == nullptr) {
        // Members collected before the failure are dropped, so that nothing is served from a
        // broken payload.
        members_.clear();
        malformed_ = malformed_reason(scanner.failed_at());
    }
}

std::optional<std::string_view> Payload::member(std::string_view key) const {
    // Searching from the back makes the last of several equal keys win: {"a":1,"a":2} gives 2 for
    // a.
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
        if (it->key == key) {
            return it->value;
        }
    }
    return std::nullopt;
}

// Goes by the first character alone, so the text may run on past the value, as it does when
// refuse_element passes the rest of an array. Empty text is described as null.
std::string describe_json(std::string_view json) {
    json = trim(json);
    if (json.empty()) {
        return std::string(found_null);
    }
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

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return format_text(invalid_args_text, key, command, reason);
}

// An absent key gives an empty optional and no error. A key that holds null gives the text "null",
// which the reader then accepts or refuses. The payload itself is checked first, so its fault is
// reported whichever key is asked for.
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

std::expected<std::string_view, std::string> required_member(const ArgumentSource& source,
                                                             std::string_view key) {
    auto member = optional_member(source, key);
    if (!member) {
        return std::unexpected(std::move(member.error()));
    }
    // The outer layer, checked above, carries a failure; the inner one is empty when the key is
    // absent. A key holding null counts as present.
    if (!*member) {
        return std::unexpected(invalid_args(key, source.command,
                                            format_text(missing_key_reason, source.command, key)));
    }
    return **member;
}

std::expected<std::string, Reason> read_string(std::string_view json) {
    json = trim(json);
    if (json.empty() || json.front() != '"') {
        return std::unexpected(invalid_type(json, expected_string));
    }
    // This parse resolves the escapes and checks the UTF-8, both of which the scanner leaves open.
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
    if (json.empty() || json.front() != '"') {
        return std::unexpected(invalid_type(json, expected_optional_string));
    }
    auto text = read_string(json);
    // The error from read_string names a plain string as the expected type, so it is replaced by
    // one naming the optional string.
    if (!text) {
        return std::unexpected(
            format_text(invalid_value_reason, found_invalid_utf8, expected_optional_string));
    }
    return std::optional<std::string>(std::move(*text));
}

std::expected<bool, Reason> read_bool(std::string_view json) {
    json = trim(json);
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

// Takes whole numbers written in digits alone. 1.0 and 1e3 are refused as the wrong type, while -5
// and 18446744073709551616, one above the largest value, are refused as wrong values and quoted.
std::expected<std::uint64_t, Reason> read_unsigned(std::string_view json) {
    json = trim(json);
    if (json.empty() || !is_number_start(json.front())) {
        return std::unexpected(invalid_type(json, expected_unsigned));
    }
    std::string_view number = json.substr(0, number_length(json));
    if (has_fraction_or_exponent(number)) {
        return std::unexpected(invalid_type(number, expected_unsigned));
    }
    // from_chars takes no minus sign for an unsigned type, so this spelling of zero is handled
    // separately.
    if (number == "-0") {
        return 0;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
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
    // A number can be valid JSON and still not fit a double: 1e999 is out of range and is refused
    // with its text quoted.
    if (error != std::errc() || end != number.data() + number.size()) {
        return std::unexpected(
            format_text(invalid_value_reason, quoted_number(number), expected_number));
    }
    return value;
}

namespace {

std::string element_failure(std::string_view reason_form, std::string found, std::size_t index) {
    return format_text(reason_form, format_text(found_at_index, found, index), expected_byte);
}

// Reads the element that is not a plain byte at `p`, and names what is wrong with it.
std::string refuse_element(const char* p, const char* end, std::size_t index) {
    std::string_view rest(p, static_cast<std::size_t>(end - p));
    if (rest.empty() || !is_number_start(rest.front())) {
        return element_failure(invalid_type_reason, describe_json(rest), index);
    }
    std::string_view number = rest.substr(0, number_length(rest));
    // Sorts the refusals: 1.5 is the wrong type for a byte, while 256 and -1 have the right type
    // but a value out of range.
    if (has_fraction_or_exponent(number)) {
        return element_failure(invalid_type_reason, describe_json(number), index);
    }
    return element_failure(invalid_value_reason, quoted_number(number), index);
}

}  // namespace

// Reads the array in one pass without building a Json value for each element, and checks the
// grammar as it goes. The first bad element ends the read, and no partial result is returned.
std::expected<std::vector<std::uint8_t>, Reason> read_byte_array(std::string_view json) {
    const char* p = json.data();
    const char* end = p + json.size();
    p = skip_space(p, end);
    if (p == end || *p != '[') {
        return std::unexpected(invalid_type(json, expected_byte_array));
    }
    // Offsets in malformed reasons count from the opening bracket, not from any space before it.
    const char* const start = p;
    ++p;
    // Every element takes at least one digit and one separator, which bounds the count.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - p) / 2 + 1);
    // Writes through this pointer need no bounds check, thanks to the size chosen above. For
    // [1,2,3], six characters follow the bracket, which makes room for four bytes.
    std::uint8_t* out = bytes.data();
    auto written = [&] {
        return static_cast<std::size_t>(out - bytes.data());
    };
    auto malformed = [&](const char* at) {
        return std::unexpected(malformed_reason(static_cast<std::size_t>(at - start)));
    };
    p = skip_space(p, end);
    if (p != end && *p == ']') {
        ++p;
    } else {
        for (;;) {
            if (p == end) {
                return malformed(p);
            }
            // Characters below '0' wrap round to large values, so one test against 9 finds
            // everything that is not a digit.
            unsigned value = static_cast<unsigned char>(*p - '0');
            if (value > 9) {
                // "-0" is the number 0 written with a sign; any other sign is out of range.
                if (*p == '-' && end - p >= 2 && p[1] == '0' && (end - p == 2 || !is_digit(p[2]))) {
                    value = 0;
                    p += 2;
                } else if (*p == '"' || *p == '[' || *p == '{' || *p == 't' || *p == 'f' ||
                           *p == 'n' || *p == '-') {
                    // The element starts like some other JSON value, so the reason names what was
                    // found and its index. Other characters, such as the bracket in [1,], are
                    // malformed JSON.
                    return std::unexpected(refuse_element(p, end, written()));
                } else {
                    return malformed(p);
                }
            } else {
                const char* first = p++;
                if (p != end && is_digit(*p)) {
                    // JSON allows no leading zero, so 05 is malformed, while a single 0 passes.
                    if (value == 0) {
                        return malformed(p);
                    }
                    value = value * 10 + static_cast<unsigned>(*p++ - '0');
                    if (p != end && is_digit(*p)) {
                        value = value * 10 + static_cast<unsigned>(*p++ - '0');
                        // Three digits are the most a byte can have: 256 fails by its value, and
                        // 1234 by the digit that follows 123.
                        if (value > 255 || (p != end && is_digit(*p))) {
                            return std::unexpected(refuse_element(first, end, written()));
                        }
                    }
                }
                if (p != end && (*p == '.' || *p == 'e' || *p == 'E')) {
                    return std::unexpected(refuse_element(first, end, written()));
                }
            }
            // Only -0 gets here with a fraction or an exponent, since plain digits were dealt with
            // above. Two characters back is its minus sign, so -0.5 is quoted whole.
            if (p != end && (*p == '.' || *p == 'e' || *p == 'E')) {
                return std::unexpected(refuse_element(p - 2, end, written()));
            }
            *out++ = static_cast<std::uint8_t>(value);
            if (p != end && *p == ',') {
                ++p;
                if (p != end && is_space(*p)) {
                    p = skip_space(p, end);
                }
                continue;
            }
            p = skip_space(p, end);
            if (p != end && *p == ',') {
                p = skip_space(p + 1, end);
                continue;
            }
            if (p != end && *p == ']') {
                ++p;
                break;
            }
            return malformed(p);
        }
    }
    // Only space may follow the closing bracket.
    if (skip_space(p, end) != end) {
        return malformed(p);
    }
    // Cuts the buffer, sized for the largest possible count, down to the bytes written; an empty
    // array gives an empty vector.
    bytes.resize(written());
    return bytes;
}

std::expected<Json, Reason> read_json(std::string_view json) {
    // Text that passed the scanner can still fail here, for instance over invalid UTF-8 inside a
    // string.
    Json value = Json::parse(json.begin(), json.end(), nullptr, false);
    if (value.is_discarded()) {
        return std::unexpected(format_text(invalid_value_reason, found_invalid_utf8, "JSON text"));
    }
    return value;
}

}  // namespace yelt::window
