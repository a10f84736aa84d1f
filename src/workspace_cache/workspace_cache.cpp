#include "workspace_cache/workspace_cache.hpp"

#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

#include "common/os_error.hpp"
#include "common/try.hpp"
#include "platform/durable_folders.hpp"
#include "workspace_cache/cache_file_io.hpp"
#include "workspace_cache/cache_lock_file.hpp"
#include "workspace_cache/cache_messages.hpp"
#include "workspace_cache/checked_seal.hpp"
#include "workspace_cache/document_text.hpp"
#include "workspace_cache/sealed_workspace.hpp"
#include "workspace_cache/workspace_files.hpp"

namespace yelt::workspace_cache {
namespace {

std::unexpected<std::string> poisoned() {
    return std::unexpected(std::string(poisoned_lock_message));
}

ReplacedFile sample_names(const std::filesystem::path& data_dir) {
    return ReplacedFile{data_dir / sample_workspace_name, data_dir / sample_workspace_backup_name,
                        data_dir / sample_workspace_pending_name};
}

// The lock shared with the other copies of the program, for a load or a save: its file lies in
// the application data directory, which both create anyway.
std::expected<platform::LockFile, std::string> lock_for_load_or_save(
    const window::PathResolver& paths) {
    auto data_dir = YELT_TRY(workspace_data_dir(paths));
    return lock_cache_across_processes(data_dir);
}

CacheKeySource key_source(const CacheContext& context) {
    return CacheKeySource{context.bundle_id, context.vault};
}

std::expected<std::optional<std::string>, std::string> load_sample_workspace(
    const std::filesystem::path& data_dir) {
    const auto path = data_dir / sample_workspace_name;
    if (!file_attributes_readable(path)) {
        return std::nullopt;
    }
    auto text = YELT_TRY(read_whole_file(path));
    if (!is_utf8_document(text)) {
        return std::unexpected(std::string(not_utf8_message));
    }
    return text;
}

// Removes the member-workspaces directory with everything in it: its entries first, then (once
// their removal is flushed) the directory itself. The parent is the caller's to flush.
std::expected<void, std::string> remove_member_workspaces(const std::filesystem::path& member_dir) {
    std::error_code error;
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator entry(member_dir, error), end; !error && entry != end;
         entry.increment(error)) {
        entries.push_back(entry->path());
    }
    if (error) {
        return std::unexpected(os_error_text(error));
    }
    for (const auto& entry : entries) {
        std::filesystem::remove_all(entry, error);
        if (error) {
            return std::unexpected(os_error_text(error));
        }
    }
    YELT_TRY(platform::flush_folder(member_dir));
    std::filesystem::remove(member_dir, error);
    if (error) {
        return std::unexpected(os_error_text(error));
    }
    return {};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> load_workspace_blocking(
    const CacheContext& context, std::optional<std::string_view> scope) {
    auto locked = context.lock.key.lock();
    if (!locked) {
        return poisoned();
    }
    const HeldCache held{**locked, context.lock.opened};
    // First as a reader: nothing is created, and a cache that can only be read still loads.
    auto data_dir = YELT_TRY(context.paths.app_data_dir());
    if (scope && !is_valid_member_scope(*scope)) {
        return std::unexpected(std::string(invalid_scope_message));
    }
    {
        const auto shared = YELT_TRY(lock_cache_for_reading(data_dir));
        if (!scope) {
            return load_sample_workspace(data_dir);
        }
        if (auto read = read_sealed_workspace_without_writing(data_dir / member_workspaces_dir_name,
                                                              *scope, key_source(context), held)) {
            return std::move(*read);
        }
    }
    // The answer needs a write (a plain copy to migrate, a first key to make): the load goes on
    // as a writer, from the start, since another copy may have written meanwhile.
    auto exclusive = YELT_TRY(lock_for_load_or_save(context.paths));
    auto directory = YELT_TRY(workspace_cache_dir(context.paths, scope));
    return read_sealed_workspace(directory, *scope, key_source(context), held);
}

std::expected<void, std::string> save_workspace_blocking(const CacheContext& context,
                                                         std::string_view data,
                                                         std::optional<std::string_view> scope) {
    auto locked = context.lock.key.lock();
    if (!locked) {
        return poisoned();
    }
    auto sealed = YELT_TRY(check_document_while_sealing(data, scope, **locked));
    // Checking the document touches neither the files nor the vault, so the other copies wait
    // only from here on; a refused document is refused before anything is created.
    auto shared = YELT_TRY(lock_for_load_or_save(context.paths));
    auto directory = YELT_TRY(workspace_cache_dir(context.paths, scope));
    if (!scope) {
        return replace_file(
            sample_names(directory),
            std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    }
    return write_sealed_workspace(directory, *scope, data, sealed, key_source(context),
                                  HeldCache{**locked, context.lock.opened});
}

std::expected<void, std::string> purge_workspaces_blocking(const window::PathResolver& paths,
                                                           WorkspaceLock& lock) {
    auto locked = lock.key.lock();
    if (!locked) {
        return poisoned();
    }
    auto data_dir = YELT_TRY(paths.app_data_dir());
    std::error_code error;
    if (!std::filesystem::exists(data_dir, error) && !error) {
        return {};  // nothing to remove, and the purge creates no directory
    }
    auto shared = YELT_TRY(lock_cache_across_processes(data_dir));
    for (std::string_view name :
         {sample_workspace_name, sample_workspace_backup_name, sample_workspace_pending_name,
          sample_workspace_backup_pending_name}) {
        if (auto removed = remove_file_if_present(data_dir / name); !removed) {
            return std::unexpected(os_error_text(removed.error()));
        }
    }
    const auto member_dir = data_dir / member_workspaces_dir_name;
    const auto member_status = std::filesystem::symlink_status(member_dir, error);
    if (member_status.type() == std::filesystem::file_type::none) {
        // Not even whether it exists could be told: nothing may be taken as removed.
        return std::unexpected(os_error_text(error));
    }
    if (std::filesystem::is_directory(member_status)) {
        YELT_TRY(remove_member_workspaces(member_dir));
    } else if (std::filesystem::exists(member_status)) {
        std::filesystem::remove(member_dir, error);
        if (error) {
            return std::unexpected(os_error_text(error));
        }
    }
    // Every removal is on the disk before the purge answers: a power loss after "purged" must
    // not bring a member's workspace back.
    return platform::flush_folder(data_dir);
}

}  // namespace yelt::workspace_cache
