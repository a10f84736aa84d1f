#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace yelt::window {

// The application's directories, named after its bundle identifier (XDG conventions).
class PathResolver {
  public:
    explicit PathResolver(std::string bundle_id) : bundle_id_(std::move(bundle_id)) {}
    std::expected<std::filesystem::path, std::string> app_data_dir() const;
    std::expected<std::filesystem::path, std::string> app_cache_dir() const;
    std::expected<std::filesystem::path, std::string> download_dir() const;

  private:
    std::string bundle_id_;
};

}  // namespace yelt::window
