#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/browser_launcher.hpp"

namespace yelt::test_support {

// A default-browser launcher that only remembers the addresses it was given, and fails every
// launch when told to.
class RecordingLauncher final : public platform::BrowserLauncher {
  public:
    explicit RecordingLauncher(bool fails = false) : fails_(fails) {}

    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

    std::expected<void, std::string> open(std::string_view url) override {
        std::lock_guard lock(mutex_);
        opened_.emplace_back(url);
        if (fails_) {
            return std::unexpected(std::string("no browser is installed"));
        }
        return {};
    }

  private:
    const bool fails_;
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

}  // namespace yelt::test_support
