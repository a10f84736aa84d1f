/*
 * Loads a folder tree into memory. A recursive walk reads each regular file whole and keys it by
 * its path below the root, and a final sort removes the file system's listing order from the
 * result. A failed open or listing ends the walk and comes back as text that names the path.
 */
#include "asset_gen/asset_files.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>

namespace yelt::asset_gen {
namespace {

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(
    const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(failure("cannot open ", path));
    }
    // Without the extra parentheses round the first iterator this line would declare a function.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::unexpected(failure("cannot read ", path));
    }
    return bytes;
}

}  // namespace

std::string failure(std::string_view what, const std::filesystem::path& path) {
    std::string text(what);
    text += path.string();
    return text;
}

std::expected<std::vector<AssetFile>, std::string> read_asset_files(
    const std::filesystem::path& root) {
    std::error_code error;
    if (!std::filesystem::is_directory(root, error)) {
        return std::unexpected(failure("not a folder: ", root));
    }
    std::vector<AssetFile> files;
    std::filesystem::recursive_directory_iterator it(root, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error)) {
            continue;
        }
        auto bytes = read_whole_file(it->path());
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        // With root `ui`, the file `ui/js/app.js` gets the key `/js/app.js`.
        std::string key = "/";
        key += it->path().lexically_relative(root).generic_string();
        files.push_back(AssetFile{std::move(key), std::move(*bytes)});
    }
    // A failed increment leaves the end iterator, just as a finished walk does; the error code
    // alone tells them apart.
    if (error) {
        return std::unexpected(failure("cannot list ", root) + ": " + error.message());
    }
    std::ranges::sort(files, {}, &AssetFile::key);
    return files;
}

}  // namespace yelt::asset_gen
