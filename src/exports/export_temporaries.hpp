#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace yelt::exports {

// Where a file system has no unnamed temporary files, an export is written under a temporary
// name in the export folder first: ".yelt-export-", 32 lowercase hexadecimal digits of a fresh
// secure random value, ".part". No export's own name starts with ".", and the random part keeps
// two exports from meeting on one name, even from programs that share a process id in PID
// namespaces of their own. Its writer holds the file locked (platform/writer_lock.hpp) for as
// long as it has it, so a leftover is one whose lock nobody holds.
//
// Earlier releases named it ".yelt-export-<process id>-<thread id>.part" and held no lock; such
// a file is a leftover once no process has that id, as then.

// A fresh temporary name; the random source's error when it fails.
std::expected<std::string, std::error_code> new_temporary_name();

// Removes the temporary exports that writers which no longer have them left in the folder open
// as `folder`: those of this release whose lock nobody holds (a file system without locks keeps
// them), and those of the earlier naming whose process has ended. Whatever cannot be read or
// removed stays; nothing is reported.
void clear_leftover_temporaries(int folder);

}  // namespace yelt::exports
