#include "original_save/recovery_scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "common/failure.hpp"
#include "common/try.hpp"
#include "original_save/records/recovery_scan_entries.hpp"
#include "original_save/records/recovery_scan_final_name.hpp"
#include "original_save/records/save_durability.hpp"
#include "original_save/records/save_file_names.hpp"
#include "original_save/records/save_identity.hpp"
#include "original_save/records/save_messages.hpp"
#include "original_save/store/recovery_directory.hpp"
#include "platform/process_liveness.hpp"
#include "platform/relative_open.hpp"
#include "platform/writer_lock.hpp"

namespace yelt::original_save {
namespace {

// The entry names of the recovery directory, or the scan's text when they cannot be read.
std::expected<std::vector<std::string>, std::string> list_entries(int directory) {
    auto names = list_directory_entries(directory);
    if (!names) {
        return fail(names.error() == ListingFailure::Unavailable ? recovery_records_unavailable
                                                                 : recovery_record_unavailable);
    }
    return std::move(*names);
}

std::optional<std::string> read_at_most(int fd, std::size_t limit) {
    std::string bytes(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        ssize_t got = ::read(fd, bytes.data() + filled, limit - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

enum class RecordOutcome { Skipped, Settled, NeedsReview };

// Reads and checks one record file that is open as `fd`.
std::optional<RecoveryRecord> read_record(int fd, std::string_view name,
                                          const PrivateSecurity& security) {
    struct stat status {};
    if (!read_file_identity(fd, false) || !verify_private_acl(security, fd) ||
        ::fstat(fd, &status) != 0 ||
        static_cast<std::uint64_t>(status.st_size) > recovery_record_size_limit) {
        return std::nullopt;
    }
    auto bytes = read_at_most(fd, recovery_record_size_limit + 1);
    if (!bytes || bytes->size() > recovery_record_size_limit) {
        return std::nullopt;
    }
    auto record = decode_recovery_record(*bytes);
    std::string_view staging_name = staging_name_of_record(name);
    if (!record || record->version != recovery_record_version ||
        record->temporary != staging_name || record->writer_pid == 0 ||
        !std::filesystem::path(record->parent).is_absolute()) {
        return std::nullopt;
    }
    return std::move(*record);
}

// Removes the staging name of a leftover open as `staging` in `parent` when the file is the
// recorded, private staging file: a lone one is partial and goes; one that the finish had already
// given its final name keeps that name, and is flushed first: while the staging name still leads
// to it, a flush that fails leaves the leftover as it was for the next start to flush.
std::expected<void, std::string> remove_leftover_staging_name(const RecoveryRecord& record,
                                                              int parent, int staging,
                                                              const PrivateSecurity& security) {
    struct stat status {};
    if (::fstat(staging, &status) != 0) {
        return fail(messages::identity_unavailable);
    }
    // A finish links the verified file under its final name before it removes the staging name.
    const bool final_name_given =
        S_ISREG(status.st_mode) && status.st_nlink == 2 &&
        platform::is_recorded_identity_of(record.file_identity, staging, status);
    if (!final_name_given) {
        YELT_TRY(read_file_identity(staging, false));
        if (!matches_recorded_identity(record.file_identity, staging)) {
            return fail("the staging name holds another file");
        }
    }
    YELT_TRY(verify_staging_protection(security, staging));
    if (final_name_given && !holds_final_name_from_finish(parent, record.temporary, status)) {
        return fail("the staging file has a name that no finish gives");
    }
    if (final_name_given && !flush_file(staging)) {
        return fail("the saved file could not be flushed");
    }
    return remove_through_handle(parent, record.temporary, staging);
}

// Whether the writer of a record file open as `fd` still holds it. When nobody does, the claim
// keeps a writer that only now comes to lock it (a pending record just created) from using it.
bool held_by_its_writer(int fd) {
    return platform::claim_if_unheld(fd) == platform::WriterClaim::Held;
}

enum class SecondName { None, Dropped, WriterRuns };

// Where renames cannot refuse to replace, a record gets its name as a second link and loses its
// pending name after it (give_record_its_name); a writer that ended between the two left both
// names on the one, whole record. The pending name is the unfinished half of that naming: once
// its writer has ended it goes, and the record is settled as if it had been renamed.
SecondName drop_pending_second_name(int directory, std::string_view record_name, int record,
                                    const std::vector<std::string>& names) {
    struct stat status {};
    if (::fstat(record, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 2) {
        return SecondName::None;
    }
    for (const auto& other : names) {
        const auto pending = read_pending_record_name(other);
        struct stat named {};
        if (!pending || pending->record_name != record_name ||
            ::fstatat(directory, other.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != status.st_dev || named.st_ino != status.st_ino) {
            continue;
        }
        if (!writer_has_exited(pending->writer_pid)) {
            return SecondName::WriterRuns;
        }
        return remove_through_handle(directory, other, record) ? SecondName::Dropped
                                                               : SecondName::None;
    }
    return SecondName::None;
}

RecordOutcome settle_record(const DirectoryChain& directory, const std::string& name,
                            const std::vector<std::string>& names,
                            const PrivateSecurity& security) {
    auto opened = platform::open_relative(directory.directory(), name, O_RDONLY | O_NONBLOCK);
    if (!opened) {
        // A link named like a record is not one; anything that cannot be opened (no access)
        // stays for a later run.
        return opened.error().value() == ELOOP ? RecordOutcome::NeedsReview
                                               : RecordOutcome::Skipped;
    }
    if (held_by_its_writer(opened->get()) ||
        drop_pending_second_name(directory.directory(), name, opened->get(), names) ==
            SecondName::WriterRuns) {
        return RecordOutcome::Skipped;
    }
    auto record = read_record(opened->get(), name, security);
    if (!record) {
        return RecordOutcome::NeedsReview;
    }
    if (!writer_has_exited(record->writer_pid)) {
        return RecordOutcome::Skipped;
    }
    auto recovered =
        recover_recorded_save(*record, directory.directory(), opened->get(), name, security);
    if (!recovered) {
        return RecordOutcome::NeedsReview;
    }
    return *recovered == RecordedSave::InUse ? RecordOutcome::Skipped : RecordOutcome::Settled;
}

// A pending record never got its name, so its save never began: no byte of an original went
// into its staging file. Once its writer has ended (its process id is gone and nobody holds the
// file) it goes; when it holds a whole record, the empty staging file it names goes first where
// that can be proven. It never needs review.
void clear_pending_record(const DirectoryChain& directory, const std::string& name,
                          const PendingRecordName& pending, const PrivateSecurity& security) {
    if (!writer_has_exited(pending.writer_pid)) {
        return;
    }
    auto opened = platform::open_relative(directory.directory(), name, O_RDONLY | O_NONBLOCK);
    if (!opened || held_by_its_writer(opened->get())) {
        return;
    }
    if (auto record = read_record(opened->get(), pending.record_name, security)) {
        auto recovered =
            recover_recorded_save(*record, directory.directory(), opened->get(), name, security);
        if (recovered) {
            return;  // settled, or in use
        }
    }
    (void)remove_through_handle(directory.directory(), name, opened->get());
}

}  // namespace

bool writer_has_exited(std::uint32_t writer_pid) {
    if (writer_pid == 0 || writer_pid == static_cast<std::uint32_t>(::getpid())) {
        return false;
    }
    if (writer_pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        // No process can have such an id.
        return true;
    }
    // A live process with the writer's id counts as the writer, also when it may have got a
    // reused id: the record keeps only the id and its file's wall-clock time, and a process's
    // start is known after boot only, so after a clock jump no comparison of the two is exact.
    // A record kept too long waits for a later run; one settled too early would take a running
    // save's files away.
    return platform::process_liveness(static_cast<pid_t>(writer_pid)) ==
           platform::ProcessLiveness::Exited;
}

std::expected<RecordedSave, std::string> recover_recorded_save(const RecoveryRecord& record,
                                                               int record_directory,
                                                               int record_file,
                                                               std::string_view record_name,
                                                               const PrivateSecurity& security) {
    auto parent = YELT_TRY(validate_save_destination(record.parent));
    YELT_TRY(read_file_identity(parent.directory(), true));
    if (!matches_recorded_identity(record.parent_identity, parent.directory())) {
        return fail("the recorded directory has been replaced");
    }
    auto staging =
        platform::open_relative(parent.directory(), record.temporary, O_RDONLY | O_NONBLOCK);
    if (staging) {
        if (platform::claim_if_unheld(staging->get()) == platform::WriterClaim::Held) {
            return RecordedSave::InUse;
        }
        YELT_TRY(
            remove_leftover_staging_name(record, parent.directory(), staging->get(), security));
    } else if (staging.error().value() != ENOENT) {
        return fail("the staging file cannot be opened");
    }
    // Whatever became of the staging name (removed just now, or moved to the final name by a
    // finish that ended before it flushed the move), the directory is flushed before the record
    // goes: otherwise a crash could bring back a name that no record explains any more.
    if (!flush_directory(parent.directory())) {
        return fail("the recorded directory could not be flushed");
    }
    YELT_TRY(remove_through_handle(record_directory, record_name, record_file));
    return RecordedSave::Settled;
}

std::expected<std::vector<std::string>, std::string> recover_original_saves(
    SaveStore& store, const std::filesystem::path& directory) {
    auto failed = [&store, &directory](std::string text) -> std::unexpected<std::string> {
        store.pending_messages = {text};
        store.recovery_directory.reset();
        store.failed_recovery_directory = directory;
        return std::unexpected(std::move(text));
    };
    const PrivateSecurity security = build_private_security();
    auto prepared = prepare_recovery_directory(directory, security);
    if (!prepared) {
        return failed(prepared.error());
    }
    auto names = list_entries(prepared->listing.get());
    if (!names) {
        return failed(names.error());
    }
    // A directory this full is not settled record by record: nothing in it is touched.
    if (names->size() > recovery_directory_entry_limit) {
        return failed(std::string(recovery_directory_overfull));
    }
    std::vector<std::string> messages;
    for (const auto& name : *names) {
        if (auto pending = read_pending_record_name(name)) {
            clear_pending_record(prepared->chain, name, *pending, security);
            continue;
        }
        if (!is_recovery_record_name(name)) {
            continue;
        }
        if (settle_record(prepared->chain, name, *names, security) == RecordOutcome::NeedsReview) {
            messages.push_back(std::string(recovery_needs_review_prefix) +
                               (directory / name).native() + ".");
        }
    }
    store.pending_messages = messages;
    store.recovery_directory = directory;
    store.failed_recovery_directory.reset();
    return messages;
}

void scan_again_after_failure(SaveStore& store) {
    if (store.recovery_directory || !store.failed_recovery_directory) {
        return;
    }
    const std::filesystem::path directory = *store.failed_recovery_directory;
    (void)recover_original_saves(store, directory);
}

}  // namespace yelt::original_save
