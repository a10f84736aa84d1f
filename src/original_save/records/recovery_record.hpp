#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_identity.hpp"

namespace yelt::original_save {

using Identity = platform::FileIdentity;

inline constexpr std::uint8_t recovery_record_version = 2;

// What a staging file's recovery record says: where the staging file lies (the destination
// directory's path and identity, the file's name), which file it is, and which process wrote it.
struct RecoveryRecord {
    std::uint8_t version = recovery_record_version;
    std::string parent;
    Identity parent_identity;
    std::string temporary;
    Identity file_identity;
    std::uint32_t writer_pid = 0;

    friend bool operator==(const RecoveryRecord&, const RecoveryRecord&) = default;
};

// The record as compact UTF-8 JSON: the members version, parent, parent_identity, temporary,
// file_identity and writer_pid in this order, an identity as {"volume":..,"file":[16 bytes]},
// no white space, characters beyond ASCII unescaped. None when `parent` or `temporary` is not
// valid UTF-8.
std::optional<std::string> encode_recovery_record(const RecoveryRecord& record);

// Reads a record written by encode_recovery_record, with its members in any order, or its compact
// array form (the values in the order above, an identity as [volume, [16 bytes]]). Refuses an
// unknown, repeated or missing member, a value of the wrong type or out of range, and anything
// but white space after the value; the error says why, for diagnostics only.
std::expected<RecoveryRecord, std::string> decode_recovery_record(std::string_view text);

}  // namespace yelt::original_save
