#include "original_save/store/save_cleanup.hpp"

#include <fcntl.h>

#include <cerrno>

#include "original_save/records/save_durability.hpp"
#include "original_save/records/save_identity.hpp"
#include "platform/relative_open.hpp"

namespace yelt::original_save {
namespace {

// True when `name` no longer exists in `directory`; any other answer (it opens, or the look
// fails for another reason) proves nothing.
bool name_is_gone(const DirectoryChain& directory, std::string_view name) {
    if (directory.handles.empty()) {
        return false;
    }
    auto opened = platform::open_relative(directory.directory(), name, O_PATH);
    return !opened && opened.error().value() == ENOENT;
}

// Removes the file open as `file` under `name` in `directory`, then closes it. On failure the
// descriptor stays open.
bool remove_and_close(const DirectoryChain& directory, std::string_view name,
                      platform::UniqueFd& file) {
    if (directory.handles.empty() ||
        !remove_through_handle(directory.directory(), name, file.get())) {
        return false;
    }
    file.reset();
    return true;
}

bool staging_file_done(StagedSave& staged) {
    if (!staged.staging_file) {
        return true;
    }
    if (staged.moved_into_place) {
        staged.staging_file.reset();
        return true;
    }
    auto identity = read_file_identity(staged.staging_file.get(), false);
    if (!identity || *identity != staged.record.file_identity) {
        return false;
    }
    return remove_and_close(staged.destination_directory, staged.record.temporary,
                            staged.staging_file);
}

// The staging name is gone and its removal is on the disk. Only then may the record go: were
// the record's removal on the disk first, a power loss could bring back a staging file, with the
// original's bytes, that no record explains. (A finish that moved the file into place removed
// the staging name too, and the same holds for that removal.)
bool staging_name_gone_durably(const StagedSave& staged) {
    return name_is_gone(staged.destination_directory, staged.record.temporary) &&
           flush_directory(staged.destination_directory.directory());
}

bool record_file_done(StagedSave& staged, std::string_view record_name) {
    if (!staged.record_file) {
        return true;
    }
    return remove_and_close(staged.recovery_directory_handles, record_name, staged.record_file);
}

// The record's name is gone; its removal is flushed so the clean-up is on the disk when it
// answers. A flush that fails is no failure of the clean-up: the staging file's removal is on
// the disk already, so a record that a power loss brings back names a staging file that is gone,
// and the next start removes it without a word.
bool record_name_gone(const StagedSave& staged, std::string_view record_name) {
    if (!name_is_gone(staged.recovery_directory_handles, record_name)) {
        return false;
    }
    (void)flush_directory(staged.recovery_directory_handles.directory());
    return true;
}

}  // namespace

std::string cleanup_incomplete_message(const StagedSave& staged) {
    return std::string(cleanup_incomplete_prefix) + staged.record_path.native() + ".";
}

std::optional<std::string> cleanup_partial_save(StagedSave& staged) {
    if (staged.cleaned_up) {
        return std::nullopt;
    }
    const std::string record_name = staged.record_path.filename().native();
    bool done = staging_file_done(staged) && staging_name_gone_durably(staged) &&
                !record_name.empty() && record_file_done(staged, record_name) &&
                record_name_gone(staged, record_name);
    if (!done) {
        return cleanup_incomplete_message(staged);
    }
    staged.cleaned_up = true;
    return std::nullopt;
}

}  // namespace yelt::original_save
