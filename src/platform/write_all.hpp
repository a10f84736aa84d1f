#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

namespace yelt::platform {

// Writes every byte at the descriptor's position. An interrupted write is repeated. A write that
// takes no bytes at all fails with EIO: the system reports no error for it, and trying again
// could go on for ever. Other failures carry the system's code; what was written stays written.
std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace yelt::platform
