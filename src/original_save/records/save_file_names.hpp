#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yelt::original_save {

// The names a save gives its own files. The staging file, beside the member's destination, is
// ".yelt-original-", 32 hexadecimal digits and ".part"; its recovery record, in the recovery
// directory, is the staging file's name followed by ".json", and is written under a pending name
// before it gets that one. A later run finds what an ended one left by these names alone, so both
// sides read them from here.

// A fresh staging file name: ".yelt-original-", 32 lowercase hexadecimal digits of a new secure
// random 128-bit value, ".part" (52 characters); none when the random source fails.
std::optional<std::string> new_staging_name();

// The record file's name for a staging file: its name followed by ".json".
std::string recovery_record_name(std::string_view staging_name);

// Whether `name` is a record file's name: ".yelt-original-", 32 hexadecimal digits of either
// case, ".part.json".
bool is_recovery_record_name(std::string_view name);

// The staging file's name that a record file's name (one is_recovery_record_name accepts) was
// made from: the name without its ".json".
std::string_view staging_name_of_record(std::string_view record_name);

// A record is first written whole under a pending name of its own: the record's name, ".", the
// writer's process id and ".pending"; the start-up scan clears such a file once its writer has
// ended.
std::string pending_record_name(std::string_view record_name, std::uint32_t writer_pid);

// What a pending record's name says: the name the record was to get (a view into that name) and
// its writer.
struct PendingRecordName {
    std::string_view record_name;
    std::uint32_t writer_pid = 0;
};

// The parts of a pending record's name (one that pending_record_name gives for a record name);
// none for any other name.
std::optional<PendingRecordName> read_pending_record_name(std::string_view name);

}  // namespace yelt::original_save
