/*
 * Finds files and page hash sources by key, with one binary search serving both tables. It relies
 * on each table being sorted by key in byte order; an unsorted one would make present keys look
 * absent. get_asset takes the stored stream from find_stream and only then decodes it.
 */
#include "window/assets/interface_asset_table.hpp"

#include <algorithm>

#include "window/assets/brotli_stream.hpp"

namespace yelt::window {
namespace {

// Binary search over a table sorted by key; string_view compares bytes as unsigned values.
template <typename Entry>
const Entry* find_by_key(std::span<const Entry> entries, std::string_view key) noexcept {
    const auto it = std::ranges::lower_bound(entries, key, {}, &Entry::key);
    // lower_bound yields the first entry whose key is not less than the wanted one, possibly a
    // greater key or the end, so the end test must precede the dereference.
    if (it == entries.end() || it->key != key) {
        return nullptr;
    }
    return &*it;
}

}  // namespace

std::optional<std::span<const std::uint8_t>> InterfaceAssetTable::find_stream(
    std::string_view key) const noexcept {
    const AssetEntry* entry = find_by_key(assets, key);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return entry->content;
}

std::optional<std::vector<std::uint8_t>> InterfaceAssetTable::get_asset(
    std::string_view key) const {
    const auto stream = find_stream(key);
    if (!stream) {
        return std::nullopt;
    }
    return decode_brotli_stream(*stream);
}

std::vector<CspHashSource> InterfaceAssetTable::csp_hashes_for(std::string_view key) const {
    const PageCspHashes* page = find_by_key(page_csp_hashes, key);
    std::vector<CspHashSource> sources;
    // An unknown page is no failure: the result then holds the global sources alone.
    sources.reserve(global_csp_hashes.size() + (page != nullptr ? page->sources.size() : 0));
    sources.assign(global_csp_hashes.begin(), global_csp_hashes.end());
    if (page != nullptr) {
        sources.insert(sources.end(), page->sources.begin(), page->sources.end());
    }
    return sources;
}

}  // namespace yelt::window
