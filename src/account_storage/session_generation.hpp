#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

namespace yelt::account_storage {

// The identity-provider session generation: a process-wide counter that only grows, by one per
// sign-out, so that a sign-out invalidates sign-ins, refreshes and re-verifications already under
// way. Those record current() when they start and check it with ensure() at fixed steps.
class SessionGeneration {
  public:
    std::uint64_t current() const { return value_.load(); }

    // Raises the counter by one and returns the new value.
    std::uint64_t advance() { return value_.fetch_add(1) + 1; }

    // Success while the counter still holds the recorded value, else
    // account_session_changed_message.
    std::expected<void, std::string> ensure(std::uint64_t recorded) const;

  private:
    std::atomic<std::uint64_t> value_{0};
};

}  // namespace yelt::account_storage
