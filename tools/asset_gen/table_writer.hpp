#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace yelt::asset_gen {

// Names of what the generated code declares.
struct TableNames {
    std::string cpp_namespace;  // such as "yelt::app"
    std::string function;       // the function that returns the table
    std::string symbol;         // the assembler symbol of the packed streams
    std::string header;         // file name of the generated header
};

struct PackedEntry {
    std::string key;
    std::size_t offset = 0;  // of its stream in the blob
    std::size_t size = 0;
};

// Every stream of the table, one after the other, and where each key's stream lies in it.
struct PackedTable {
    std::vector<std::uint8_t> blob;
    std::vector<PackedEntry> entries;        // sorted by key
    std::vector<std::string> script_hashes;  // sorted by text
    std::vector<std::string> pages;          // sorted keys of the ".html" files
};

// Writes <base>.bin (the blob), <base>.S (which includes the blob with .incbin), <base>.cpp (the
// index over it) into `folder`, and the header into `folder`/include.
std::expected<void, std::string> write_table(const std::filesystem::path& folder,
                                             const std::string& base, const TableNames& names,
                                             const PackedTable& table);

// Whether `text` is a C++ identifier, or for a namespace, identifiers joined by "::".
bool is_identifier(const std::string& text);
bool is_namespace_name(const std::string& text);

}  // namespace yelt::asset_gen
