#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fwd.hpp"
#include "common/try.hpp"
#include "window/bridge/invoke.hpp"

namespace yelt::window {

// The members of a call's payload, read from the payload text as the page sent it without
// building a JSON value for them: each member is kept as the raw JSON text of its value, and a
// command converts only the members it names. The whole text is checked to be JSON once.
// Holds views into the body, which must outlive it.
class Payload {
  public:
    explicit Payload(const InvokeBody& body);

    bool is_bytes() const { return bytes_; }
    // Set when the payload text is not JSON: the reason, in the JSON reader's form.
    const std::optional<std::string>& malformed() const { return malformed_; }
    // The raw JSON text of the member's value (the last one when a key repeats); nullopt when
    // the payload has no such member. A payload that is not an object has no members.
    std::optional<std::string_view> member(std::string_view key) const;

  private:
    struct Member {
        std::string key;
        std::string_view value;
    };
    bool bytes_ = false;
    std::optional<std::string> malformed_;
    std::vector<Member> members_;
};

// Readers of one value's raw JSON text, as Payload::member gives it; on failure the reason, in
// the forms "invalid type: {}, expected {}" and "invalid value: {}, expected {}".
using Reason = std::string;
std::expected<std::string, Reason> read_string(std::string_view json);
std::expected<std::optional<std::string>, Reason> read_optional_string(std::string_view json);
std::expected<bool, Reason> read_bool(std::string_view json);
std::expected<std::optional<bool>, Reason> read_optional_bool(std::string_view json);
// A number without fraction or exponent, from 0 to 2^64 - 1.
std::expected<std::uint64_t, Reason> read_unsigned(std::string_view json);
std::expected<double, Reason> read_number(std::string_view json);
// An array of whole numbers from 0 to 255, parsed straight into bytes.
std::expected<std::vector<std::uint8_t>, Reason> read_byte_array(std::string_view json);
// Any JSON value, built as a value (for small structured members).
std::expected<Json, Reason> read_json(std::string_view json);

// How a value is named in a reason: "null", "a string", "the number 5.0", ...
std::string describe_json(std::string_view json);

// The text a call gets when one of its arguments fails.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// Where a command's arguments come from: its name and its payload.
struct ArgumentSource {
    std::string_view command;
    const Payload& payload;
};

// Looks the member up and checks the payload: a bytes payload, a malformed payload or a
// missing member fail with the text of an argument failure.
std::expected<std::string_view, std::string> required_member(const ArgumentSource& source,
                                                             std::string_view key);
// As required_member, but a missing member is none.
std::expected<std::optional<std::string_view>, std::string> optional_member(
    const ArgumentSource& source, std::string_view key);

// A member that must be present, converted by `read` (one of the readers above).
template <class Read>
auto required_argument(const ArgumentSource& source, std::string_view key, Read read)
    -> std::expected<typename std::invoke_result_t<Read, std::string_view>::value_type,
                     std::string> {
    auto json = YELT_TRY(required_member(source, key));
    auto value = read(json);
    if (!value) {
        return std::unexpected(invalid_args(key, source.command, value.error()));
    }
    return std::move(*value);
}

// A member that may be missing (then none), converted by `read`, which gives an optional.
template <class Read>
auto optional_argument(const ArgumentSource& source, std::string_view key, Read read)
    -> std::expected<typename std::invoke_result_t<Read, std::string_view>::value_type,
                     std::string> {
    auto json = YELT_TRY(optional_member(source, key));
    if (!json) {
        return typename std::invoke_result_t<Read, std::string_view>::value_type{};
    }
    auto value = read(*json);
    if (!value) {
        return std::unexpected(invalid_args(key, source.command, value.error()));
    }
    return std::move(*value);
}

}  // namespace yelt::window
