#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "original_save/recovery_record.hpp"

namespace yelt::original_save {

// The identity of an open file or directory that a save may rely on: never a symbolic link, a
// directory exactly when `directory_expected`, and otherwise a regular file with exactly one
// link (a second name could reach the same content behind the save's back). Anything else, or a
// failed look, gives the identity-unavailable text.
std::expected<Identity, std::string> read_file_identity(int fd, bool directory_expected);

// Whether an identity that a recovery record keeps names the open file or directory `fd`: its
// identity now, or the device-numbered identity that earlier releases wrote into records. Only
// for records read back from disk; within a run identities are compared as they are.
bool matches_recorded_identity(const Identity& recorded, int fd);

// Removes `name` from the open `directory` while it still is the file open as `opened`, so only
// that file ever goes away. The text it fails with is replaced by every caller.
std::expected<void, std::string> remove_through_handle(int directory, std::string_view name,
                                                       int opened);

}  // namespace yelt::original_save
