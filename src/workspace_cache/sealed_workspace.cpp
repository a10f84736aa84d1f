#include "workspace_cache/sealed_workspace.hpp"

#include <cstdint>
#include <span>

#include "common/try.hpp"
#include "workspace_cache/cache_file_io.hpp"
#include "workspace_cache/cache_messages.hpp"
#include "workspace_cache/document_text.hpp"
#include "workspace_cache/sealed_format.hpp"
#include "workspace_cache/unreadable_copies.hpp"

namespace yelt::workspace_cache {
namespace {

// Whether the work may write: a load first tries without (it may hold the cache only for
// reading), a save and a load that must migrate or make a first key may.
enum class Access { read_only, read_write };

KeyCreation key_creation(Access access) {
    return access == Access::read_write ? KeyCreation::allowed : KeyCreation::refused;
}

ReplacedFile sealed_names(const WorkspaceFiles& files) {
    return ReplacedFile{files.sealed, files.sealed_backup, files.sealed_pending};
}

std::expected<void, std::string> put_in_place(const WorkspaceFiles& files,
                                              const std::string& sealed, BackupStep backup,
                                              KnownSealedFiles& opened) {
    auto placed = replace_file(
        sealed_names(files),
        std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()), backup);
    if (placed) {
        opened.remember(files.sealed);
    }
    return placed;
}

std::expected<void, std::string> seal_into_place(const WorkspaceFiles& files,
                                                 std::string_view scope, std::string_view text,
                                                 const CacheKey& key, BackupStep backup,
                                                 KnownSealedFiles& opened) {
    auto sealed = YELT_TRY(workspace_cipher(key, scope, text));
    return put_in_place(files, sealed, backup, opened);
}

// The document text of the sealed file at the path; none when it cannot be read or does not
// open. Whether it opened is noted either way.
std::optional<std::string> open_sealed_path(const std::filesystem::path& path,
                                            std::string_view scope, const CacheKey& key,
                                            KnownSealedFiles& opened) {
    SealedHeader header;
    auto rest = read_file_after_header(path, header);
    auto text =
        rest && *rest ? open_sealed_workspace(key, scope, header, std::move(**rest)) : std::nullopt;
    if (text) {
        opened.remember(path);
    } else {
        opened.forget(path);
    }
    return text;
}

bool opens(const std::filesystem::path& path, std::string_view scope, const CacheKey& key,
           KnownSealedFiles& opened) {
    return opened.opens(path) || open_sealed_path(path, scope, key, opened).has_value();
}

// The old sealed file becomes the backup, unless it does not open while the backup does: a
// file that cannot be read or was damaged must never push out the one readable copy. One that
// does not open is also set aside under a name of its own (unreadable_copies.hpp), since it may
// be the only copy of the workspace and the backup it may become is pushed out by the save after
// next; a failure to set it aside ends the save.
std::expected<BackupStep, std::string> backup_step(const WorkspaceFiles& files,
                                                   std::string_view scope, const CacheKey& key,
                                                   KnownSealedFiles& opened) {
    if (!file_attributes_readable(files.sealed) || opens(files.sealed, scope, key, opened)) {
        return BackupStep::copy_current;
    }
    YELT_TRY(set_aside_unreadable(files, scope, key));
    return opens(files.sealed_backup, scope, key, opened) ? BackupStep::keep_backup
                                                          : BackupStep::copy_current;
}

std::optional<LoadAnswer> open_sealed_file(const WorkspaceFiles& files, std::string_view scope,
                                           const CacheKeySource& keys, HeldCache held,
                                           Access access) {
    auto key = look_up_cache_key(keys, held.key, key_creation(access));
    if (!key) {
        // A vault that cannot hand out the key now (locked, refused, unreachable) says nothing
        // about the file; answering "nothing stored" would invite a new document over it.
        if (key.error().kind == CacheKeyFailure::unavailable) {
            return LoadAnswer(std::unexpected(std::move(key.error().text)));
        }
        if (key.error().kind == CacheKeyFailure::not_made) {
            return std::nullopt;
        }
        return LoadAnswer(std::nullopt);
    }
    for (const auto* path : {&files.sealed, &files.sealed_backup}) {
        if (auto text = open_sealed_path(*path, scope, *key, held.opened)) {
            // A failed removal is retried by the next load or save.
            (void)remove_plain_workspace_copies(files);
            return LoadAnswer(std::move(*text));
        }
    }
    return LoadAnswer(std::nullopt);
}

std::optional<LoadAnswer> migrate_plain_copy(const WorkspaceFiles& files, std::string_view scope,
                                             const CacheKeySource& keys, HeldCache held,
                                             Access access) {
    if (!file_attributes_readable(files.plain)) {
        return LoadAnswer(std::nullopt);
    }
    auto text = read_whole_file(files.plain);
    if (!text) {
        return LoadAnswer(std::unexpected(std::move(text.error())));
    }
    if (!is_utf8_document(*text)) {
        return LoadAnswer(std::unexpected(std::string(not_utf8_message)));
    }
    auto key = look_up_cache_key(keys, held.key, key_creation(access));
    if (!key && key.error().kind != CacheKeyFailure::not_made) {
        return LoadAnswer(std::move(*text));
    }
    if (access == Access::read_only) {
        return std::nullopt;
    }
    if (auto placed =
            seal_into_place(files, scope, *text, *key, BackupStep::copy_current, held.opened);
        !placed) {
        return LoadAnswer(std::unexpected(std::move(placed.error())));
    }
    if (auto removed = remove_plain_workspace_copies(files); !removed) {
        return LoadAnswer(std::unexpected(std::move(removed.error())));
    }
    return LoadAnswer(std::move(*text));
}

std::optional<LoadAnswer> read_sealed(const std::filesystem::path& directory,
                                      std::string_view scope, const CacheKeySource& keys,
                                      HeldCache held, Access access) {
    const auto files = workspace_files(directory, scope);
    if (file_attributes_readable(files.sealed)) {
        return open_sealed_file(files, scope, keys, held, access);
    }
    return migrate_plain_copy(files, scope, keys, held, access);
}

}  // namespace

LoadAnswer read_sealed_workspace(const std::filesystem::path& directory, std::string_view scope,
                                 const CacheKeySource& keys, HeldCache held) {
    // With writing allowed every path answers.
    return *read_sealed(directory, scope, keys, held, Access::read_write);
}

std::optional<LoadAnswer> read_sealed_workspace_without_writing(
    const std::filesystem::path& directory, std::string_view scope, const CacheKeySource& keys,
    HeldCache held) {
    return read_sealed(directory, scope, keys, held, Access::read_only);
}

std::expected<void, std::string> write_sealed_workspace(
    const std::filesystem::path& directory, std::string_view scope, std::string_view text,
    const std::optional<std::string>& sealed, const CacheKeySource& keys, HeldCache held) {
    const auto files = workspace_files(directory, scope);
    auto key = YELT_TRY(workspace_cache_key(keys, held.key));
    const auto backup = YELT_TRY(backup_step(files, scope, key, held.opened));
    if (auto placed = sealed ? put_in_place(files, *sealed, backup, held.opened)
                             : seal_into_place(files, scope, text, key, backup, held.opened);
        !placed) {
        return placed;
    }
    return remove_plain_workspace_copies(files);
}

std::expected<void, std::string> remove_plain_workspace_copies(const WorkspaceFiles& files) {
    for (const auto* path : {&files.plain, &files.plain_backup, &files.plain_pending}) {
        if (!remove_file_if_present(*path)) {
            return std::unexpected(std::string(plain_copy_not_removed_message));
        }
    }
    return {};
}

}  // namespace yelt::workspace_cache
