#include "original_save/save_finish.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/failure.hpp"
#include "common/hex.hpp"
#include "common/percent_encoding.hpp"
#include "common/sha256.hpp"
#include "common/try.hpp"
#include "original_save/records/save_durability.hpp"
#include "original_save/records/save_identity.hpp"
#include "original_save/save_chunk.hpp"
#include "original_save/save_staging.hpp"
#include "original_save/store/save_cleanup.hpp"
#include "original_save/store/save_destination.hpp"
#include "platform/relative_open.hpp"

namespace yelt::original_save {
namespace {

// Reads the whole file back from its start and proves its length and digest.
std::expected<void, std::string> verify_written_file(const StagedSave& staged) {
    const int fd = staged.staging_file.get();
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return fail(file_not_verified);
    }
    if (status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) != staged.expected_length) {
        return fail(file_length_mismatch);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return fail(file_not_verified);
    }
    std::vector<std::uint8_t> buffer(read_back_buffer_size);
    Sha256 digest;
    std::uint64_t count = 0;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return fail(file_not_verified);
        }
        if (got == 0) {
            break;
        }
        count += static_cast<std::uint64_t>(got);
        if (count > staged.expected_length) {
            return fail(file_length_mismatch);
        }
        digest.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    }
    if (count != staged.expected_length || hex_lower(digest.finish()) != staged.expected_sha256) {
        return fail(file_digest_mismatch);
    }
    return {};
}

// Whether `name` in `directory` names the open file `fd` (links not followed).
bool names_open_file(int directory, const std::string& name, int fd) {
    struct stat named {};
    struct stat held {};
    return ::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// The destination directory, walked again from its path, and the staging file must still be
// the ones the recovery record names. The staging name is looked at too, so that a replaced
// name is refused before anything gets the final name.
std::expected<void, std::string> verify_identities(const StagedSave& staged) {
    auto walked = YELT_TRY(validate_save_destination(staged.destination_directory.path));
    auto directory = YELT_TRY(read_file_identity(walked.directory(), /*directory_expected=*/true));
    if (directory != staged.record.parent_identity) {
        return fail(identity_changed);
    }
    auto file =
        YELT_TRY(read_file_identity(staged.staging_file.get(), /*directory_expected=*/false));
    if (file != staged.record.file_identity) {
        return fail(identity_changed);
    }
    if (!names_open_file(staged.destination_directory.directory(), staged.record.temporary,
                         staged.staging_file.get())) {
        return fail(identity_changed);
    }
    return {};
}

// Where the file system has no hard links (FAT, exFAT), the staging name itself is renamed,
// never onto an existing file, and the final name must then show the open file: were other
// bytes put under the staging name in the last moment, the finish fails rather than report them
// as saved.
std::expected<void, std::string> rename_into_place(const StagedSave& staged) {
    const int directory = staged.destination_directory.directory();
    if (::renameat2(directory, staged.record.temporary.c_str(), directory, staged.file_name.c_str(),
                    RENAME_NOREPLACE) != 0) {
        return fail(errno == EEXIST ? destination_exists : could_not_move_into_place);
    }
    if (!names_open_file(directory, staged.file_name, staged.staging_file.get())) {
        return fail(identity_changed);
    }
    return {};
}

// Gives the final name to the open, verified file itself (linked through its descriptor, so
// whatever the staging name shows by now cannot take its place), never replacing a file there;
// then removes the staging name, but only while it still names that file. When the staging
// name was given to another file meanwhile, that file stays, and the clean-up, which finds the
// name still taken, reports the save for review; the final name holds the verified bytes.
std::expected<void, std::string> move_into_place(const StagedSave& staged) {
    const int directory = staged.destination_directory.directory();
    auto linked =
        platform::link_open_file(staged.staging_file.get(), directory, staged.file_name.native());
    if (!linked) {
        const int error = linked.error().value();
        if (error == EPERM || error == EOPNOTSUPP) {
            return rename_into_place(staged);
        }
        return fail(error == EEXIST ? destination_exists : could_not_move_into_place);
    }
    (void)platform::remove_if_same(directory, staged.record.temporary, staged.staging_file.get());
    return {};
}

// Everything a finish proves and does once the session is found staged.
std::expected<std::string, std::string> complete_staged_save(StagedSave& staged) {
    if (staged.bytes_written != staged.expected_length ||
        hex_lower(staged.digest.finish()) != staged.expected_sha256) {
        return fail(integrity_mismatch);
    }
    if (!staged.staging_file) {
        return fail(staging_unavailable);
    }
    if (!flush_file(staged.staging_file.get())) {
        return fail(could_not_finish_writing);
    }
    YELT_TRY(verify_written_file(staged));
    YELT_TRY(verify_identities(staged));
    YELT_TRY(move_into_place(staged));
    staged.moved_into_place = true;
    if (!flush_file(staged.staging_file.get()) ||
        !flush_directory(staged.destination_directory.directory())) {
        return fail(durability_unconfirmed);
    }
    return url::repair_utf8(staged.destination.native());
}

}  // namespace

std::expected<std::string, std::string> finish_save_session(SaveStore& store,
                                                            std::string_view owner,
                                                            const std::string& id) {
    auto session = YELT_TRY(take_save_session(store, owner, id));
    StagedSave* staged = session.staged();
    if (staged == nullptr) {
        return fail(choose_destination_first);
    }
    auto result = complete_staged_save(*staged);
    if (auto message = cleanup_partial_save(*staged)) {
        if (result) {
            result = std::unexpected(std::string(saved_at_prefix) + *result + ". " + *message);
        } else {
            result.error() += " " + *message;
        }
        store.pending_messages.push_back(result.error());
    }
    return result;
}

std::expected<std::string, std::string> finish_original_save(const window::Window& window,
                                                             const OriginalSaves& saves,
                                                             const std::string& session_id) {
    return with_main_window_store(window, saves, [&](SaveStore& store, const std::string& owner) {
        return finish_save_session(store, owner, session_id);
    });
}

std::expected<std::string, std::string> finish_export_save(const window::Window& window,
                                                           const ExportSaves& saves,
                                                           const std::string& session_id) {
    return with_main_window_store(window, saves, [&](SaveStore& store, const std::string& owner) {
        return finish_save_session(store, owner, session_id);
    });
}

}  // namespace yelt::original_save
