/*
 * Opens a session lock file and, as a separate later step, takes its lock without waiting. The
 * edition is checked first, then the data directory is created, then the file is opened, so a
 * refused edition creates neither directory nor file. Failures come back as fixed storage texts.
 */
#include "account_storage/session_lock.hpp"

#include "account_storage/credential_namespace.hpp"
#include "account_storage/storage_messages.hpp"
#include "common/try.hpp"

namespace yelt::account_storage {

std::expected<platform::LockFile, std::string> open_session_lock(const StorageContext& context,
                                                                 std::string_view lock_file_name) {
    // Only the failure matters here; the namespace itself is discarded.
    YELT_TRY(credential_namespace(context.bundle_id));
    // With an empty path the lock file name would resolve against the working directory.
    if (context.data_dir.empty()) {
        return std::unexpected(std::string(storage_unavailable_message));
    }
    std::error_code error;
    std::filesystem::create_directories(context.data_dir, error);
    if (error) {
        return std::unexpected(std::string(storage_unavailable_message));
    }
    auto lock = platform::LockFile::open(context.data_dir / lock_file_name);
    if (!lock) {
        return std::unexpected(lock_file_error(lock.error()));
    }
    return std::move(*lock);
}

std::expected<void, std::string> try_lock_session(platform::LockFile& lock) {
    if (!lock.try_lock()) {
        return std::unexpected(std::string(storage_busy_message));
    }
    return {};
}

std::string lock_file_error(std::error_code) {
    return std::string(storage_unavailable_message);
}

}  // namespace yelt::account_storage
