#include "original_save/store/recovery_record_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/failure.hpp"
#include "common/try.hpp"
#include "original_save/records/save_durability.hpp"
#include "original_save/records/save_file_names.hpp"
#include "original_save/records/save_identity.hpp"
#include "original_save/records/save_messages.hpp"
#include "platform/relative_open.hpp"
#include "platform/writer_lock.hpp"

namespace yelt::original_save {
namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The recovery directory itself, opened for reading so that its protection can be read and it
// can be flushed; it must still be the directory that the walk holds.
std::expected<platform::UniqueFd, std::string> open_recovery_directory(
    const DirectoryChain& chain) {
    if (chain.names.empty()) {
        return fail(messages::recovery_directory_unavailable);
    }
    const auto& parent = chain.handles[chain.handles.size() - 2];
    auto opened = platform::open_relative(parent.get(), chain.names.back(), O_RDONLY | O_DIRECTORY);
    if (!opened) {
        return fail(messages::recovery_directory_unavailable);
    }
    auto walked = read_file_identity(chain.directory(), true);
    auto reopened = read_file_identity(opened->get(), true);
    if (!walked || !reopened || *walked != *reopened) {
        return fail(messages::recovery_directory_unavailable);
    }
    return std::move(*opened);
}

// Gives the complete pending record its name, never replacing a file there. Where the file
// system cannot refuse a replacement in a rename, the name comes as a second link and the
// pending name goes after it; a run that ends between the two leaves the whole record under both
// names, which the start-up scan settles as a renamed record. The error number of a failure.
std::expected<void, int> give_record_its_name(int directory, const std::string& pending,
                                              const std::string& name) {
    if (::renameat2(directory, pending.c_str(), directory, name.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return std::unexpected(errno);
    }
    if (::linkat(directory, pending.c_str(), directory, name.c_str(), 0) != 0) {
        return std::unexpected(errno);
    }
    (void)::unlinkat(directory, pending.c_str(), 0);
    return {};
}

}  // namespace

std::expected<PersistedRecoveryRecord, std::string> persist_recovery_record(
    const std::filesystem::path& recovery_directory, const DirectoryChain& destination,
    std::string_view staging_name, int staging_file, const PrivateSecurity& security) {
    auto chain = YELT_TRY(open_program_folder(recovery_directory));
    auto directory = YELT_TRY(open_recovery_directory(chain));
    YELT_TRY(verify_private_acl(security, directory.get()));

    RecoveryRecord record;
    record.parent = destination.path.native();
    auto parent_identity = YELT_TRY(read_file_identity(destination.directory(), true));
    record.parent_identity = parent_identity;
    record.temporary = std::string(staging_name);
    auto file_identity = YELT_TRY(read_file_identity(staging_file, false));
    record.file_identity = file_identity;
    record.writer_pid = static_cast<std::uint32_t>(::getpid());

    // The record is written whole and flushed under a pending name of its own, and only then
    // given its name: whenever the program ends, the record's name holds the whole record or
    // nothing. A pending record that an ended program left is cleared by the start-up scan.
    std::string name = recovery_record_name(staging_name);
    if (auto existing = platform::open_relative(chain.directory(), name, O_PATH);
        existing || existing.error().value() != ENOENT) {
        return fail(messages::record_not_created);
    }
    const std::string pending = pending_record_name(name, record.writer_pid);
    auto file = platform::open_relative(chain.directory(), pending, O_RDWR | O_CREAT | O_EXCL,
                                        private_file_mode);
    if (!file) {
        return fail(messages::record_not_created);
    }
    // Until the record has its name, a failure removes the pending file again (best effort: the
    // next start clears one that stays).
    auto discarded = [&](std::string_view text) -> std::unexpected<std::string> {
        (void)remove_through_handle(chain.directory(), pending, file->get());
        return fail(text);
    };
    // Held locked while the save lives, so a start-up scan in any PID namespace leaves it alone;
    // one that claimed the new file first has taken it for a leftover.
    if (auto locked = platform::hold_writer_lock(file->get());
        (!locked && platform::held_by_someone_else(locked.error())) ||
        !apply_private_protection(security, file->get())) {
        return discarded(messages::record_not_created);
    }
    auto encoded = encode_recovery_record(record);
    if (!encoded) {
        return discarded(messages::record_invalid);
    }
    if (!write_all(file->get(), *encoded) || ::fsync(file->get()) != 0) {
        // A record that could not be written whole and cannot be removed either stays under its
        // pending name, and the text says where.
        if (!remove_through_handle(chain.directory(), pending, file->get())) {
            return std::unexpected(std::string(messages::record_retained_at) +
                                   (recovery_directory / pending).native() + ".");
        }
        return fail(messages::record_not_persisted);
    }
    if (auto named = give_record_its_name(chain.directory(), pending, name); !named) {
        return discarded(named.error() == EEXIST ? messages::record_not_created
                                                 : messages::record_not_persisted);
    }
    auto path = recovery_directory / name;
    if (!flush_directory(directory.get())) {
        if (remove_through_handle(chain.directory(), name, file->get())) {
            return fail(messages::record_not_persisted);
        }
        return std::unexpected(std::string(messages::record_retained_at) + path.native() + ".");
    }
    return PersistedRecoveryRecord{std::move(record), std::move(path), std::move(*file),
                                   std::move(chain)};
}

}  // namespace yelt::original_save
