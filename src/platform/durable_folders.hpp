#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace yelt::platform {

// Flushes the directory's entries to the disk, so the names made or removed in it stay so after a
// power loss; on failure the system's error text.
std::expected<void, std::string> flush_folder(const std::filesystem::path& directory);

// Creates the directory with every missing parent (an existing one is fine) and flushes the
// parent of each directory it made, so work that answers after it finds its folders after a
// power loss too; on failure the system's error text.
std::expected<void, std::string> make_directories_durably(const std::filesystem::path& directory);

}  // namespace yelt::platform
