#include "workspace_cache/sealed_workspace.hpp"

#include <cstdint>
#include <span>

#include "workspace_cache/cache_file_io.hpp"
#include "workspace_cache/cache_messages.hpp"
#include "workspace_cache/document_text.hpp"
#include "workspace_cache/sealed_format.hpp"

namespace yelt::workspace_cache {
namespace {

ReplacedFile sealed_names(const WorkspaceFiles& files) {
    return ReplacedFile{files.sealed, files.sealed_backup, files.sealed_pending};
}

std::expected<void, std::string> put_in_place(const WorkspaceFiles& files,
                                              const std::string& sealed) {
    return replace_file(
        sealed_names(files),
        std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()));
}

std::expected<void, std::string> seal_into_place(const WorkspaceFiles& files,
                                                 std::string_view scope, std::string_view text,
                                                 const CacheKey& key) {
    auto sealed = workspace_cipher(key, scope, text);
    if (!sealed) {
        return std::unexpected(sealed.error());
    }
    return put_in_place(files, *sealed);
}

std::expected<std::optional<std::string>, std::string> open_sealed_file(
    const WorkspaceFiles& files, std::string_view scope, const CacheKeySource& keys,
    std::optional<CacheKey>& cached_key) {
    auto key = workspace_cache_key(keys, cached_key);
    if (!key) {
        // A vault that cannot hand out the key now (locked, refused, unreachable) says nothing
        // about the file; answering "nothing stored" would invite a new document over it.
        if (key.error() == storage_unavailable_message) {
            return std::unexpected(key.error());
        }
        return std::nullopt;
    }
    SealedHeader header;
    auto rest = read_file_after_header(files.sealed, header);
    if (!rest || !*rest) {
        return std::nullopt;
    }
    auto text = open_sealed_workspace(*key, scope, header, std::move(**rest));
    if (text) {
        // A failed removal is retried by the next load or save.
        (void)remove_plain_workspace_copies(files);
    }
    return text;
}

std::expected<std::optional<std::string>, std::string> migrate_plain_copy(
    const WorkspaceFiles& files, std::string_view scope, const CacheKeySource& keys,
    std::optional<CacheKey>& cached_key) {
    if (!file_attributes_readable(files.plain)) {
        return std::nullopt;
    }
    auto text = read_whole_file(files.plain);
    if (!text) {
        return std::unexpected(text.error());
    }
    if (!is_utf8_document(*text)) {
        return std::unexpected(std::string(not_utf8_message));
    }
    auto key = workspace_cache_key(keys, cached_key);
    if (!key) {
        return std::move(*text);
    }
    if (auto placed = seal_into_place(files, scope, *text, *key); !placed) {
        return std::unexpected(placed.error());
    }
    if (auto removed = remove_plain_workspace_copies(files); !removed) {
        return std::unexpected(removed.error());
    }
    return std::move(*text);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_sealed_workspace(
    const std::filesystem::path& directory, std::string_view scope, const CacheKeySource& keys,
    std::optional<CacheKey>& cached_key) {
    const auto files = workspace_files(directory, scope);
    if (file_attributes_readable(files.sealed)) {
        return open_sealed_file(files, scope, keys, cached_key);
    }
    return migrate_plain_copy(files, scope, keys, cached_key);
}

std::expected<void, std::string> write_sealed_workspace(const std::filesystem::path& directory,
                                                        std::string_view scope,
                                                        std::string_view text,
                                                        const std::optional<std::string>& sealed,
                                                        const CacheKeySource& keys,
                                                        std::optional<CacheKey>& cached_key) {
    const auto files = workspace_files(directory, scope);
    auto key = workspace_cache_key(keys, cached_key);
    if (!key) {
        return std::unexpected(key.error());
    }
    if (auto placed =
            sealed ? put_in_place(files, *sealed) : seal_into_place(files, scope, text, *key);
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
