#pragma once

#include <filesystem>
#include <string_view>

namespace yelt::platform {

// The user's folders after the XDG base-directory and user-dirs conventions. Each reads the
// environment when called, so a test can point them at private directories.

// $XDG_DATA_HOME (default ~/.local/share) followed by the bundle identifier.
std::filesystem::path app_data_dir(std::string_view bundle_id);

// $XDG_CACHE_HOME (default ~/.cache) followed by the bundle identifier.
std::filesystem::path app_cache_dir(std::string_view bundle_id);

// XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, falling back to ~/Downloads.
std::filesystem::path downloads_dir();

}  // namespace yelt::platform
