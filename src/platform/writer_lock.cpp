/*
 * Builds the writer's exclusive lock and the claimant's shared lock on one non-waiting fcntl call,
 * and tells a held file from other failures by errno.
 */
#include "platform/writer_lock.hpp"

#include <fcntl.h>

#include <cerrno>

#include "platform/whole_file_lock.hpp"

namespace yelt::platform {
namespace {

// Takes a lock of `type` on the whole file without waiting.
int lock_whole_file(int fd, short type) {
    struct flock lock = whole_file_lock(type);
    return ::fcntl(fd, F_OFD_SETLK, &lock);
}

}  // namespace

std::expected<void, std::error_code> hold_writer_lock(int fd) {
    if (lock_whole_file(fd, F_WRLCK) != 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    return {};
}

bool held_by_someone_else(const std::error_code& refusal) {
    return refusal == std::errc::resource_unavailable_try_again ||
           refusal == std::errc::permission_denied;
}

WriterClaim claim_if_unheld(int fd) {
    // Shared locks coexist, so two claimants can both get Claimed; a read lock also needs only a
    // descriptor open for reading.
    if (lock_whole_file(fd, F_RDLCK) == 0) {
        return WriterClaim::Claimed;
    }
    return held_by_someone_else(std::error_code(errno, std::generic_category()))
               ? WriterClaim::Held
               : WriterClaim::Unknown;
}

}  // namespace yelt::platform
