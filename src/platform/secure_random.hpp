#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace yelt::platform {

// Fills the buffer from the kernel's secure random source (getrandom(2), waiting until the pool
// is initialised). The source does not fail on a working system; if it does, the process stops
// with a report on standard error rather than hand out predictable bytes. Thread-safe.
void fill_secure_random(std::span<std::uint8_t> buffer);

// n fresh secure random bytes.
std::vector<std::uint8_t> secure_random_bytes(std::size_t n);

}  // namespace yelt::platform
