#pragma once

#include <expected>
#include <system_error>

namespace yelt::platform {

// A file that its writer holds locked for as long as it writes it, so that another program can
// tell a file in use from one its writer left behind. Process ids cannot tell them apart: a
// program in a PID namespace of its own sees none of the other namespaces' processes and may
// share its own id with a program there. The lock is an open-file-description lock (F_OFD_SETLK)
// on the whole file: it belongs to the writer's descriptor, is seen by every process on the
// machine, and ends when that descriptor closes or the writer dies.

// Takes the writer's lock on the file open for writing as `fd`, without waiting. EAGAIN (or
// EACCES) when someone else already holds the file: a claim_if_unheld came first and the file is
// no longer the writer's to use. Another code when the file system keeps no such locks.
std::expected<void, std::error_code> hold_writer_lock(int fd);

// Whether a refusal of hold_writer_lock means that someone else holds the file, rather than that
// the file system keeps no locks.
bool held_by_someone_else(const std::error_code& refusal);

enum class WriterClaim {
    // A writer holds the file: it is in use, whatever its name or recorded process id says.
    Held,
    // Nobody held the file; the caller's descriptor now holds it (until it closes), so a writer
    // that only now comes to lock it is refused and gives it up.
    Claimed,
    // The file system keeps no locks, so nothing can be told from them.
    Unknown,
};

// Claims the file open for reading as `fd` unless a writer holds it, without waiting: a shared
// lock of `fd`'s own, which every writer's lock excludes.
WriterClaim claim_if_unheld(int fd);

}  // namespace yelt::platform
