#include "original_save/save_staging.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "common/failure.hpp"
#include "common/try.hpp"
#include "original_save/records/private_protection.hpp"
#include "original_save/records/save_file_names.hpp"
#include "original_save/records/save_identity.hpp"
#include "original_save/records/save_request.hpp"
#include "original_save/records/windows_file_name.hpp"
#include "original_save/store/recovery_record_file.hpp"
#include "original_save/store/save_destination.hpp"
#include "platform/durable_folders.hpp"
#include "platform/relative_open.hpp"
#include "platform/writer_lock.hpp"

namespace yelt::original_save {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

// The chosen file's own name; none for a path that ends in a separator, "." or "..".
std::optional<std::string> final_component(const std::filesystem::path& chosen) {
    std::string name = chosen.filename().native();
    if (name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    return name;
}

// Whether `name` exists in the directory; a link counts, whatever it points to.
std::expected<bool, std::string> name_exists(int directory, std::string_view name) {
    auto probe = platform::open_relative(directory, name, O_PATH);
    if (probe) {
        return true;
    }
    if (probe.error().value() == ENOENT) {
        return false;
    }
    return fail(destination_unchecked);
}

// Creates the empty staging file, private to this user where its file system keeps permissions,
// and gives its descriptor. The descriptor holds the file locked for as long as the save has it,
// so a start-up scan of another program (in any PID namespace) leaves it alone; where the file
// system keeps no locks the scan goes by the recorded process id alone.
std::expected<platform::UniqueFd, std::string> create_staging_file(
    int directory, const std::string& staging_name, const std::filesystem::path& staging_path,
    const PrivateSecurity& security) {
    auto file = platform::open_relative(directory, staging_name, O_RDWR | O_CREAT | O_EXCL,
                                        private_file_mode);
    if (!file) {
        return fail(could_not_stage);
    }
    const auto locked = platform::hold_writer_lock(file->get());
    const bool taken = !locked && platform::held_by_someone_else(locked.error());
    if (taken || !apply_staging_protection(security, file->get())) {
        if (remove_through_handle(directory, staging_name, file->get())) {
            return fail(could_not_stage);
        }
        return std::unexpected(std::string(could_not_stage) + " " +
                               std::string(empty_staging_needs_recovery) + staging_path.native());
    }
    return std::move(*file);
}

}  // namespace

std::expected<void, std::string> prepare_original_save(SaveStore& store, std::string_view owner,
                                                       const std::string& id,
                                                       const std::filesystem::path& chosen,
                                                       std::string_view sha256,
                                                       std::uint64_t byte_length) {
    auto reserved = YELT_TRY(take_save_session(store, owner, id));
    // From here on the reservation is only dropped, never put back.
    if (!store.recovery_directory) {
        return fail(recovery_journal_unavailable);
    }
    if (byte_length > original_save_limit) {
        return fail(exceeds_download_limit);
    }
    auto file_name = final_component(chosen);
    if (!file_name) {
        return fail(choose_file_name);
    }
    if (!validate_windows_filename(*file_name)) {
        return fail(invalid_windows_name);
    }
    YELT_TRY(validate_save_request(*file_name, sha256, byte_length, original_save_limit));
    const std::filesystem::path parent = chosen.parent_path();
    if (parent.empty()) {
        return fail(choose_save_directory);
    }
    auto directory = YELT_TRY(validate_save_destination(parent));
    auto exists = YELT_TRY(name_exists(directory.directory(), *file_name));
    if (exists) {
        return fail(destination_exists);
    }
    // The record about to be flushed names this directory: were the directory's own name not on
    // the disk (a folder the Save dialog just made), a power loss could leave a record of a
    // directory that no longer exists, for review at every start.
    if (!platform::make_folder_durable(directory.path)) {
        return fail(could_not_stage);
    }

    const PrivateSecurity security = build_private_security();
    // Without a fresh name nothing can be staged; the member may try again.
    const auto drawn_name = new_staging_name();
    if (!drawn_name) {
        return fail(could_not_stage);
    }
    const std::string& staging_name = *drawn_name;
    const std::filesystem::path staging_path = parent / staging_name;
    auto staging =
        YELT_TRY(create_staging_file(directory.directory(), staging_name, staging_path, security));
    auto persisted = persist_recovery_record(*store.recovery_directory, directory, staging_name,
                                             staging.get(), security);
    if (!persisted) {
        if (remove_through_handle(directory.directory(), staging_name, staging.get())) {
            return std::unexpected(std::move(persisted.error()));
        }
        return std::unexpected(persisted.error() + " " + std::string(empty_staging_needs_recovery) +
                               staging_path.native());
    }

    StagedSave staged;
    staged.staging_file = std::move(staging);
    staged.record_file = std::move(persisted->file);
    staged.record_path = std::move(persisted->path);
    staged.record = std::move(persisted->record);
    staged.recovery_directory_handles = std::move(persisted->recovery_directory);
    staged.destination = chosen;
    staged.destination_directory = std::move(directory);
    staged.file_name = *file_name;
    staged.expected_sha256 = ascii_lower(sha256);
    staged.expected_length = byte_length;

    SaveSession session;
    session.owner = std::move(reserved.owner);
    session.state = std::move(staged);
    session.last_activity = MonotonicClock::now();
    put_save_session(store, id, std::move(session));
    return {};
}

}  // namespace yelt::original_save
