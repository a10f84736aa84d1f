#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_vault.hpp"
#include "workspace_cache/workspace_lock.hpp"

namespace yelt::workspace_cache {

// The vault entry that holds the key of every scope's sealed cache.
inline constexpr std::string_view cache_key_entry_name = "yelt-workspace-cache-key-v1";

// The stored form: URL-safe base64 without padding, 43 characters.
std::string encode_cache_key(const CacheKey& key);

// Reads the stored form back: Unicode white space around it is trimmed, then it must decode
// strictly (URL-safe alphabet, no padding, unused bits zero) to exactly 32 bytes.
std::optional<CacheKey> decode_cache_key(std::string_view stored);

// Where the key comes from: the edition, for its credential namespace, and the vault.
struct CacheKeySource {
    std::string_view bundle_id;
    platform::CredentialVault& vault;
};

// Why no cache key could be had, beside the text that tells the member.
enum class CacheKeyFailure {
    unavailable,  // the vault cannot hand it out now (locked, refused, out of reach)
    not_made,     // the vault has no key, and the caller did not let one be made
    unusable,     // no key can serve: no credential namespace, an invalid stored key, no cipher
};

struct CacheKeyError {
    CacheKeyFailure kind;
    std::string text;

    bool operator==(const CacheKeyError&) const = default;
};

// Whether a missing key may be made and stored: only by work that holds the cache for writing,
// so that two copies of the program never both make a first key.
enum class KeyCreation { allowed, refused };

// The cache key: the cached copy when there is one; otherwise read from the vault, or, when the
// vault has no entry and creation is allowed, made from the secure random source and stored; and
// then cached. A stored key that does not decode is reported on every call and never replaced.
// Runs only while the caller holds WorkspaceLock, whose value is `cached`.
std::expected<CacheKey, CacheKeyError> look_up_cache_key(const CacheKeySource& source,
                                                         std::optional<CacheKey>& cached,
                                                         KeyCreation creation);

// The same with creation allowed, answering the failure's text only.
std::expected<CacheKey, std::string> workspace_cache_key(const CacheKeySource& source,
                                                         std::optional<CacheKey>& cached);

}  // namespace yelt::workspace_cache
