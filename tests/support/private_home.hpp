#pragma once

#include <filesystem>

#include "support/temp_dir.hpp"

namespace yelt::test_support {

// Points HOME and the XDG directories at a private temporary folder while it lives, so that
// nothing a test does reaches the user's own folders.
class PrivateHome {
  public:
    PrivateHome();
    ~PrivateHome();
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;
    const std::filesystem::path& home() const { return dir_.path(); }
    std::filesystem::path data_home() const { return home() / "data"; }
    std::filesystem::path cache_home() const { return home() / "cache"; }
    std::filesystem::path config_home() const { return home() / "config"; }

  private:
    TempDir dir_;
};

}  // namespace yelt::test_support
