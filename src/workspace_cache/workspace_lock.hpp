#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/guarded.hpp"

namespace yelt::workspace_cache {

using CacheKey = std::array<std::uint8_t, 32>;

// Serialises every read and write of the workspace cache, and keeps the cache key once it has
// been read from the credential vault.
struct WorkspaceLock {
    Guarded<std::optional<CacheKey>> key;
};

}  // namespace yelt::workspace_cache
