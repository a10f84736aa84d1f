#pragma once

// The OpenID provider of provider.mjs, run as a Node process of its own for one test: started
// with a certificate for the sign-in host, stopped (standard input closed, then SIGTERM) when the
// object goes. What it writes to its standard error (the package's warnings and the refusals it
// logs) is kept for the test to read.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/unique_fd.hpp"

namespace yelt::oidc::testing {

enum class ProviderSetup {
    // Set up as the identity platform that the program's configuration names.
    IdentityPlatform,
    // The package's own interaction policy, which refuses prompt=select_account.
    Stock,
};

class NodeProvider {
  public:
    NodeProvider(ProviderSetup setup, const std::filesystem::path& certificate,
                 const std::filesystem::path& key);
    ~NodeProvider();
    NodeProvider(const NodeProvider&) = delete;
    NodeProvider& operator=(const NodeProvider&) = delete;

    // 0 when it did not start; failure() then says why.
    std::uint16_t port() const { return port_; }
    const std::string& failure() const { return failure_; }
    std::string log() const;
    // Waits up to five seconds for the log to hold the text (it arrives apart from the answers).
    bool logged(std::string_view text) const;

  private:
    pid_t pid_ = -1;
    platform::UniqueFd stdin_;
    std::uint16_t port_ = 0;
    std::string failure_;
    mutable std::mutex mutex_;
    mutable std::condition_variable log_grew_;
    std::string log_;
    std::thread log_reader_;
};

}  // namespace yelt::oidc::testing
