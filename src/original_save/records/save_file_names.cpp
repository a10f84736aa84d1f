/*
 * Builds and parses the names by which a later run finds a save's files. The names nest: a staging
 * name gains a suffix to become a record name, which gains a process id and another suffix to
 * become a pending name. Reading peels these layers off from the right, then checks the core by
 * exact length, prefix, suffix and digits.
 */
#include "original_save/records/save_file_names.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>

#include "common/hex.hpp"
#include "platform/secure_random.hpp"

namespace yelt::original_save {
namespace {

constexpr std::string_view staging_prefix = ".yelt-original-";
constexpr std::string_view staging_suffix = ".part";
constexpr std::string_view record_suffix = ".json";
constexpr std::string_view pending_record_suffix = ".pending";
constexpr std::size_t staging_digits = 32;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether `name` has the shape of a staging file's name, its digits in either case.
bool is_staging_name(std::string_view name) {
    if (name.size() != staging_prefix.size() + staging_digits + staging_suffix.size() ||
        !name.starts_with(staging_prefix) || !name.ends_with(staging_suffix)) {
        return false;
    }
    auto digits = name.substr(staging_prefix.size(), staging_digits);
    return std::all_of(digits.begin(), digits.end(), is_hex_digit);
}

}  // namespace

std::optional<std::string> new_staging_name() {
    // Sixteen random bytes give the 32 digits, two for each byte.
    std::array<std::uint8_t, staging_digits / 2> value{};
    if (!platform::fill_secure_random(value)) {
        return std::nullopt;
    }
    return std::string(staging_prefix) + hex_lower(value) + std::string(staging_suffix);
}

std::string recovery_record_name(std::string_view staging_name) {
    return std::string(staging_name) + std::string(record_suffix);
}

bool is_recovery_record_name(std::string_view name) {
    // The suffix test must come first: on a name shorter than the suffix, the unsigned subtraction
    // that cuts it off would wrap.
    return name.ends_with(record_suffix) && is_staging_name(staging_name_of_record(name));
}

std::string_view staging_name_of_record(std::string_view record_name) {
    return record_name.substr(0, record_name.size() - record_suffix.size());
}

std::string pending_record_name(std::string_view record_name, std::uint32_t writer_pid) {
    return std::string(record_name) + "." + std::to_string(writer_pid) +
           std::string(pending_record_suffix);
}

std::optional<PendingRecordName> read_pending_record_name(std::string_view name) {
    if (!name.ends_with(pending_record_suffix)) {
        return std::nullopt;
    }
    name.remove_suffix(pending_record_suffix.size());
    // The record name holds dots too, so only the last one marks the process id:
    // "X.part.json.4711" splits into "X.part.json" and "4711".
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || !is_recovery_record_name(name.substr(0, dot))) {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(dot + 1);
    std::uint32_t writer = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), writer);
    // The whole text must be one number that fits 32 bits: "47a" stops early and "4294967296" is
    // out of range, so both are refused.
    if (error != std::errc() || digits.empty() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return PendingRecordName{name.substr(0, dot), writer};
}

}  // namespace yelt::original_save
