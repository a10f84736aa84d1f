/*
 * Turns recovery records into JSON text and back, strictly in the reading direction. Decoding runs
 * in stages: the text is parsed while repeated members are watched for, the members are put into a
 * fixed order whichever form they came in, and each value is then checked for type and range. The
 * first problem ends the decode with a text naming it, so a caller gets a complete record or none.
 */
#include "original_save/records/recovery_record.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <set>
#include <vector>

#include "common/json.hpp"
#include "common/try.hpp"
#include "common/utf8.hpp"

namespace yelt::original_save {
namespace {

// The order matters: the array form is read by position, and decode_recovery_record and
// read_identity pick values by index. A change here must be matched there and in the encoder,
// which spells the names out itself.
constexpr std::array<std::string_view, 6> record_members = {
    "version", "parent", "parent_identity", "temporary", "file_identity", "writer_pid"};
constexpr std::array<std::string_view, 2> identity_members = {"volume", "file"};

Json identity_json(const Identity& identity) {
    Json bytes = Json::array();
    for (auto byte : identity.file) {
        bytes.push_back(byte);
    }
    Json out = Json::object();
    out["volume"] = identity.volume;
    out["file"] = std::move(bytes);
    return out;
}

// An unsigned integer of at most `max`; floats ("2.0"), negatives and other types are refused.
std::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::uint64_t max,
                                                        std::string_view what) {
    std::uint64_t number = 0;
    // A value may be held as signed although it is not negative, so both integer kinds are
    // accepted. A float fails both tests, even 2.0.
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        number = static_cast<std::uint64_t>(value.get<std::int64_t>());
    } else {
        return std::unexpected(std::string(what) + " is not an unsigned integer");
    }
    if (number > max) {
        return std::unexpected(std::string(what) + " is out of range");
    }
    return number;
}

std::expected<std::string, std::string> read_string(const Json& value, std::string_view what) {
    if (!value.is_string()) {
        return std::unexpected(std::string(what) + " is not a string");
    }
    return value.get<std::string>();
}

// The values of an object or of its array form, in the order of `members`.
template <std::size_t N>
std::expected<std::array<const Json*, N>, std::string> ordered_values(
    const Json& value, const std::array<std::string_view, N>& members, std::string_view what) {
    // The pointers refer into `value`, which must outlive the result. A null pointer marks a
    // member not yet found, which the last loop reports as missing.
    std::array<const Json*, N> values{};
    if (value.is_array()) {
        if (value.size() != N) {
            return std::unexpected(std::string(what) + " has the wrong number of values");
        }
        for (std::size_t i = 0; i < N; ++i) {
            values[i] = &value[i];
        }
        return values;
    }
    if (!value.is_object()) {
        return std::unexpected(std::string(what) + " is neither an object nor an array");
    }
    for (const auto& [key, member] : value.items()) {
        std::size_t i = 0;
        // The search ends at N for an unknown name. For an identity N is 2, so "file" stops at 1
        // and "size" runs to 2 and is refused.
        while (i < N && members[i] != key) {
            ++i;
        }
        if (i == N) {
            return std::unexpected(std::string(what) + " has the unknown member " + key);
        }
        values[i] = &member;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (values[i] == nullptr) {
            return std::unexpected(std::string(what) + " lacks " + std::string(members[i]));
        }
    }
    return values;
}

std::expected<Identity, std::string> read_identity(const Json& value, std::string_view what) {
    auto values = YELT_TRY(ordered_values(value, identity_members, what));
    Identity identity;
    auto volume =
        YELT_TRY(read_unsigned(*values[0], std::numeric_limits<std::uint64_t>::max(), "volume"));
    identity.volume = volume;
    const Json& file = *values[1];
    // The length is checked before any indexing, so the loop below stays inside both arrays.
    if (!file.is_array() || file.size() != identity.file.size()) {
        return std::unexpected(std::string(what) + " file is not an array of 16 bytes");
    }
    for (std::size_t i = 0; i < identity.file.size(); ++i) {
        // The bound of 255 makes the cast lossless: 256 is refused here instead of wrapping to 0.
        auto byte = YELT_TRY(read_unsigned(file[i], 255, "file byte"));
        identity.file[i] = static_cast<std::uint8_t>(byte);
    }
    return identity;
}

// Parses JSON text, refusing an object that names a member twice (the parser itself would keep
// the last one silently).
std::expected<Json, std::string> parse_without_repeats(std::string_view text) {
    // One set of names for each object still open, innermost last. In {"a":1,"b":{"a":2}} the two
    // "a" land in different sets and pass; in {"a":1,"a":2} the second insert fails and marks the
    // text as repeated.
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) {
            open_objects.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            if (!open_objects.empty()) {
                open_objects.pop_back();
            }
        } else if (event == Json::parse_event_t::key && !open_objects.empty()) {
            if (!open_objects.back().insert(parsed.get<std::string>()).second) {
                repeated = true;
            }
        }
        // Returning true keeps each value. The repeat is only noted here and refused once parsing
        // has ended.
        return true;
    };
    Json value = parse_json_text(text, watch);
    // Text that does not parse is reported as such first, even when a repeat was seen before the
    // error.
    if (value.is_discarded()) {
        return std::unexpected(std::string("not JSON"));
    }
    if (repeated) {
        return std::unexpected(std::string("a member is repeated"));
    }
    return value;
}

}  // namespace

std::optional<std::string> encode_recovery_record(const RecoveryRecord& record) {
    // Checked before anything is built, because dump() throws on a string that is not valid UTF-8.
    if (!is_valid_utf8(record.parent) || !is_valid_utf8(record.temporary)) {
        return std::nullopt;
    }
    Json out = Json::object();
    out["version"] = record.version;
    out["parent"] = record.parent;
    out["parent_identity"] = identity_json(record.parent_identity);
    out["temporary"] = record.temporary;
    out["file_identity"] = identity_json(record.file_identity);
    out["writer_pid"] = record.writer_pid;
    return out.dump();
}

std::expected<RecoveryRecord, std::string> decode_recovery_record(std::string_view text) {
    // `parsed` has to stay alive to the end of the function, since `values` only points into it.
    auto parsed = YELT_TRY(parse_without_repeats(text));
    auto values = YELT_TRY(ordered_values(parsed, record_members, "record"));
    auto [version, parent, parent_identity, temporary, file_identity, writer_pid] = values;
    // Only the range is checked: a version other than recovery_record_version is returned as it
    // stands, so the caller has to compare it.
    auto version_number = YELT_TRY(read_unsigned(*version, 255, "version"));
    auto parent_text = YELT_TRY(read_string(*parent, "parent"));
    auto parent_id = YELT_TRY(read_identity(*parent_identity, "parent_identity"));
    auto temporary_text = YELT_TRY(read_string(*temporary, "temporary"));
    auto file_id = YELT_TRY(read_identity(*file_identity, "file_identity"));
    auto pid = YELT_TRY(
        read_unsigned(*writer_pid, std::numeric_limits<std::uint32_t>::max(), "writer_pid"));
    // Filled only after every read has succeeded. The limits passed above make both narrowing
    // casts lossless.
    RecoveryRecord record;
    record.version = static_cast<std::uint8_t>(version_number);
    record.parent = std::move(parent_text);
    record.parent_identity = parent_id;
    record.temporary = std::move(temporary_text);
    record.file_identity = file_id;
    record.writer_pid = static_cast<std::uint32_t>(pid);
    return record;
}

}  // namespace yelt::original_save
