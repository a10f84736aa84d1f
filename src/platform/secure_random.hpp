#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>
#include <vector>

namespace yelt::platform {

// Fills the buffer from the kernel's secure random source (getrandom(2), waiting until the pool
// is initialised; interrupted calls are repeated). A failing source is the caller's to answer:
// the buffer's content is then unusable and the error is the system's. Thread-safe.
[[nodiscard]] std::expected<void, std::error_code> fill_secure_random(
    std::span<std::uint8_t> buffer);

// n fresh secure random bytes, or the source's error.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::error_code> secure_random_bytes(
    std::size_t n);

}  // namespace yelt::platform
