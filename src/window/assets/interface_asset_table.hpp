#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace yelt::window {

// The directive a hash source joins: "script-src" for scripts, "style-src" for styles.
enum class CspHashKind : std::uint8_t { script = 0, style = 1 };

// One complete source expression, quotes included, such as "'sha256-…='".
struct CspHashSource {
    CspHashKind kind;
    std::string_view text;

    friend bool operator==(const CspHashSource&, const CspHashSource&) = default;
};

// One file of the interface: its key (path below the interface's root with a leading "/") and
// the whole file as one Brotli stream.
struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> content;
};

// The hash sources that belong to one page only.
struct PageCspHashes {
    std::string_view key;
    std::span<const CspHashSource> sources;
};

// The constant table of the interface's files, produced when the program is built (see
// cmake/YeltAssets.cmake). It refers to constant data only and owns nothing, so copies are cheap
// and any number of threads may use it at once. `assets` and `page_csp_hashes` are sorted by key
// in byte order; lookups compare keys byte for byte, case included.
struct InterfaceAssetTable {
    std::span<const AssetEntry> assets;
    std::span<const CspHashSource> global_csp_hashes;
    std::span<const PageCspHashes> page_csp_hashes;

    // Called once when the application is built; this table needs nothing at start.
    template <typename Application>
    void setup(Application& /*app*/) const noexcept {}

    // The decoded file stored under exactly `key`; nothing when the key is absent or its stream
    // does not decode. Every call decodes anew into a buffer that belongs to the caller.
    std::optional<std::vector<std::uint8_t>> get_asset(std::string_view key) const;

    // Every entry with its stored, undecoded stream.
    std::span<const AssetEntry> list_assets() const noexcept { return assets; }

    // The global hash sources followed by the page's own, when `key` is a page of the table.
    std::vector<CspHashSource> csp_hashes_for(std::string_view key) const;

    // The stored stream of `key`, undecoded; nothing when the key is absent.
    std::optional<std::span<const std::uint8_t>> find_stream(std::string_view key) const noexcept;
};

}  // namespace yelt::window
