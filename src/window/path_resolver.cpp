/*
 * Forwards directory lookups to the platform layer, passing the bundle identifier for data and
 * cache but not for downloads, and returns its errors unchanged.
 */
#include "window/path_resolver.hpp"

#include "platform/known_folders.hpp"

namespace yelt::window {

std::expected<std::filesystem::path, std::string> PathResolver::app_data_dir() const {
    return platform::app_data_dir(bundle_id_);
}

std::expected<std::filesystem::path, std::string> PathResolver::app_cache_dir() const {
    return platform::app_cache_dir(bundle_id_);
}

std::expected<std::filesystem::path, std::string> PathResolver::download_dir() const {
    return platform::downloads_dir();
}

}  // namespace yelt::window
