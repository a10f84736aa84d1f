#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/guarded.hpp"
#include "workspace_cache/known_sealed_files.hpp"

namespace yelt::workspace_cache {

using CacheKey = std::array<std::uint8_t, 32>;

// Serialises every read and write of the workspace cache inside this process, and keeps the
// cache key once it has been read from the credential vault. Between processes the cache lock
// file does the same (cache_lock_file.hpp); cache work takes this lock first, then that one.
struct WorkspaceLock {
    Guarded<std::optional<CacheKey>> key;
    // The sealed files that this process knows to open (known_sealed_files.hpp).
    KnownSealedFiles opened;
};

}  // namespace yelt::workspace_cache
