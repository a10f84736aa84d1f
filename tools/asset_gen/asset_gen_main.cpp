// yelt_asset_gen: packs a folder of interface files into a constant asset table.
//
//   yelt_asset_gen --source <folder> --output <folder> --base <file name base>
//                  --namespace <c++ namespace> --function <name> --symbol <assembler symbol>
//                  --header <file name> [--quality <0-11>] [--jobs <n>]
//
// Each file becomes one Brotli stream with a 22-bit window; byte-identical files share a stream.
// Every ".js" file gets a script hash source; every ".html" file a page entry.

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "asset_gen/asset_files.hpp"
#include "asset_gen/brotli_pack.hpp"
#include "asset_gen/script_hash.hpp"
#include "asset_gen/table_writer.hpp"

namespace yelt::asset_gen {
namespace {

// The two numbers keep the defaults given here when their options are left out; parse_options
// insists on all the other fields.
struct Options {
    std::filesystem::path source;
    std::filesystem::path output;
    std::string base;
    TableNames names;
    int quality = 11;
    unsigned jobs = 4;
};

// Accepts decimal digits alone, so a sign, a space or a unit gives nullopt. The cap of six
// characters keeps the value at 999999 or below, so std::stoi cannot throw for a number out of
// range.
std::optional<int> parse_number(const std::string& text) {
    if (text.empty() || text.size() > 6 ||
        !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoi(text);
}

// Collects all pairs before looking at them, so their order is free and a repeated name keeps its
// last value. A value is taken by position and may itself begin with "--".
std::expected<Options, std::string> parse_options(int argc, char** argv) {
    std::map<std::string, std::string> values;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        // A last name without a value is caught here: for `--source` alone argc is 2 and i is 1,
        // so i + 1 reaches argc.
        if (!name.starts_with("--") || i + 1 >= argc) {
            return std::unexpected("expected --name value pairs, got " + name);
        }
        values[name.substr(2)] = argv[i + 1];
    }
    for (const char* required :
         {"source", "output", "base", "namespace", "function", "symbol", "header"}) {
        if (!values.contains(required)) {
            return std::unexpected(std::string("missing --") + required);
        }
    }
    Options options;
    options.source = values["source"];
    options.output = values["output"];
    options.base = values["base"];
    options.names =
        TableNames{values["namespace"], values["function"], values["symbol"], values["header"]};
    // The names end up in generated source text, so they are checked before a file is read or
    // written.
    if (!is_namespace_name(options.names.cpp_namespace) || !is_identifier(options.names.function) ||
        !is_identifier(options.names.symbol)) {
        return std::unexpected(
            std::string("--namespace, --function and --symbol must be C++ names"));
    }
    if (values.contains("quality")) {
        const auto quality = parse_number(values["quality"]);
        // parse_number gives no negative values, so the upper bound is the one left to test.
        if (!quality || *quality > 11) {
            return std::unexpected("--quality must be 0 to 11, got " + values["quality"]);
        }
        options.quality = *quality;
    }
    if (values.contains("jobs")) {
        const auto jobs = parse_number(values["jobs"]);
        if (!jobs || *jobs < 1) {
            return std::unexpected("--jobs must be at least 1, got " + values["jobs"]);
        }
        options.jobs = static_cast<unsigned>(*jobs);
    }
    return options;
}

// The view borrows the vector's storage: it holds while the vector is neither changed nor
// destroyed. The explicit size keeps zero bytes inside a file part of the content.
std::string_view bytes_view(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Packs the distinct contents on up to `jobs` threads; the files are large and independent.
std::expected<std::vector<std::vector<std::uint8_t>>, std::string> pack_all(
    const std::vector<const std::vector<std::uint8_t>*>& contents, int quality, unsigned jobs) {
    // One slot per content, sized before the threads start: each worker writes to slots of its own
    // and needs no lock. A slot starts as an error, so one that was never filled could not pass
    // for a stream.
    std::vector<std::expected<std::vector<std::uint8_t>, std::string>> packed(
        contents.size(), std::unexpected(std::string("not packed")));
    std::atomic<std::size_t> next{0};
    {
        // The jthread destructors join, so the end of this block waits for all workers. Reading
        // `packed` before that would race with them.
        std::vector<std::jthread> workers;
        // Two contents with four jobs start two threads; no contents start none.
        const unsigned count = std::min<unsigned>(jobs, static_cast<unsigned>(contents.size()));
        for (unsigned w = 0; w < count; ++w) {
            workers.emplace_back([&] {
                // The atomic increment hands each index to one worker. With three contents and two
                // workers, one may take 0 and 2 while the other takes 1; each stops on drawing an
                // index of 3 or more.
                for (std::size_t i = next++; i < contents.size(); i = next++) {
                    packed[i] = pack_brotli_stream(*contents[i], quality);
                }
            });
        }
    }
    std::vector<std::vector<std::uint8_t>> streams;
    streams.reserve(packed.size());
    // Results are read in index order, so when several contents fail, the error returned does not
    // depend on which thread finished first.
    for (auto& stream : packed) {
        if (!stream) {
            return std::unexpected(stream.error());
        }
        streams.push_back(std::move(*stream));
    }
    return streams;
}

// Works in three passes: number the distinct contents, pack them, then lay the streams end to end
// and point each file at its own. `files` must already be sorted by key, because entries and pages
// take over its order.
std::expected<PackedTable, std::string> pack_table(const std::vector<AssetFile>& files, int quality,
                                                   unsigned jobs) {
    // Byte-identical files share the stream of the first of them in key order.
    std::unordered_map<std::string_view, std::size_t> stream_of_content;
    std::vector<const std::vector<std::uint8_t>*> contents;
    std::vector<std::size_t> stream_of_file;
    for (const AssetFile& file : files) {
        // The size before the push is the index a new content is about to get. Files with contents
        // A, B, A give the stream numbers 0, 1, 0 and two contents to pack.
        const auto [it, added] =
            stream_of_content.try_emplace(bytes_view(file.bytes), contents.size());
        if (added) {
            contents.push_back(&file.bytes);
        }
        stream_of_file.push_back(it->second);
    }
    auto streams = pack_all(contents, quality, jobs);
    if (!streams) {
        return std::unexpected(streams.error());
    }
    PackedTable table;
    std::vector<std::size_t> offsets;
    for (const auto& stream : *streams) {
        // The offset is the blob's size before the stream is appended: streams of 10 and 7 bytes
        // start at 0 and 10 and leave a blob of 17.
        offsets.push_back(table.blob.size());
        table.blob.insert(table.blob.end(), stream.begin(), stream.end());
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::size_t stream = stream_of_file[i];
        table.entries.push_back(
            PackedEntry{files[i].key, offsets[stream], (*streams)[stream].size()});
        if (files[i].key.ends_with(".js")) {
            // The hash covers the file's own bytes, not the packed stream, because a browser
            // hashes a script after decoding it. It is taken per file, so two identical scripts
            // add the same text twice.
            auto hash = script_hash_source(files[i].bytes);
            if (!hash) {
                return std::unexpected(hash.error());
            }
            table.script_hashes.push_back(std::move(*hash));
        }
        if (files[i].key.ends_with(".html")) {
            table.pages.push_back(files[i].key);
        }
    }
    // The hashes were gathered in key order, which says nothing about their text, so they need a
    // sort of their own.
    std::ranges::sort(table.script_hashes);
    return table;
}

// Returns 2 for a bad command line and 1 for a failure in the work itself. Writing comes last, so
// an error in reading or packing leaves the output folder untouched.
int run(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "yelt_asset_gen: " << options.error() << "\n";
        return 2;
    }
    auto files = read_asset_files(options->source);
    if (!files) {
        std::cerr << "yelt_asset_gen: " << files.error() << "\n";
        return 1;
    }
    auto table = pack_table(*files, options->quality, options->jobs);
    if (!table) {
        std::cerr << "yelt_asset_gen: " << table.error() << "\n";
        return 1;
    }
    if (auto written = write_table(options->output, options->base, options->names, *table);
        !written) {
        std::cerr << "yelt_asset_gen: " << written.error() << "\n";
        return 1;
    }
    // Counts identical files each time they occur, while the blob holds their stream once, so the
    // printed saving includes the sharing.
    std::size_t plain = 0;
    for (const AssetFile& file : *files) {
        plain += file.bytes.size();
    }
    std::cout << "yelt_asset_gen: " << files->size() << " files (" << plain << " bytes) in "
              << table->blob.size() << " stored bytes, " << table->script_hashes.size()
              << " script hashes\n";
    return 0;
}

}  // namespace
}  // namespace yelt::asset_gen

int main(int argc, char** argv) {
    return yelt::asset_gen::run(argc, argv);
}
