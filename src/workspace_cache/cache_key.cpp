/*
 * Gets the workspace cache key and converts it to and from its stored text. A lookup goes from the
 * caller's cached copy to the vault entry, and to fresh random bytes only when the vault reports
 * no entry. The cached copy is filled last, after the key was decoded from the vault or written to
 * it, so a failed call leaves it empty and the next one starts over.
 */
#include "workspace_cache/cache_key.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "account_storage/credential_namespace.hpp"
#include "common/base64.hpp"
#include "platform/credential_entry.hpp"
#include "platform/secure_random.hpp"
#include "workspace_cache/cache_messages.hpp"

namespace yelt::workspace_cache {
namespace {

// The White_Space characters of Unicode, as UTF-8.
constexpr std::array<std::string_view, 25> unicode_white_space = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::string_view trim_unicode_white_space(std::string_view text) {
    // One pass tries the characters in table order, so removing one can expose another whose turn
    // has passed. With a space and then a tab in front, the first pass removes the space, the
    // second the tab, and a third finds nothing and ends the loop.
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (std::string_view space : unicode_white_space) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimmed = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimmed = true;
            }
        }
    }
    return text;
}

std::unexpected<CacheKeyError> fail(CacheKeyFailure kind, std::string_view message) {
    return std::unexpected(CacheKeyError{kind, std::string(message)});
}

}  // namespace

std::string encode_cache_key(const CacheKey& key) {
    return base64url_encode(key);
}

std::optional<CacheKey> decode_cache_key(std::string_view stored) {
    auto bytes = base64url_decode(trim_unicode_white_space(stored));
    // The copy below does not check the room in the key, so the length must match exactly here.
    if (!bytes || bytes->size() != CacheKey{}.size()) {
        return std::nullopt;
    }
    CacheKey key{};
    std::ranges::copy(*bytes, key.begin());
    return key;
}

std::expected<CacheKey, CacheKeyError> look_up_cache_key(const CacheKeySource& source,
                                                         std::optional<CacheKey>& cached,
                                                         KeyCreation creation) {
    using enum CacheKeyFailure;
    // A cached key is answered without asking the vault, so a later change to the entry goes
    // unnoticed while the copy is set.
    if (cached) {
        return *cached;
    }
    auto credential_namespace = account_storage::credential_namespace(source.bundle_id);
    if (!credential_namespace) {
        return std::unexpected(CacheKeyError{unusable, credential_namespace.error()});
    }
    auto entry =
        platform::VaultEntry::open(source.vault, *credential_namespace, cache_key_entry_name);
    if (!entry) {
        return fail(unavailable, storage_unavailable_message);
    }
    auto stored = entry->read();
    CacheKey key{};
    if (stored) {
        auto decoded = decode_cache_key(*stored);
        if (!decoded) {
            return fail(unusable, invalid_key_message);
        }
        key = *decoded;
    } else if (stored.error() != platform::VaultError::not_found) {
        // Only not_found shows that there is no entry. After any other error a key may still
        // exist, so none is made.
        return fail(unavailable, storage_unavailable_message);
    } else if (creation == KeyCreation::refused) {
        return fail(not_made, storage_unavailable_message);
    } else {
        if (!platform::fill_secure_random(key)) {
            return fail(unusable, encryption_unavailable_message);
        }
        // The key is stored before it is cached or returned. If the write fails it is dropped, so
        // nothing gets sealed under a key that the vault did not accept.
        if (!entry->write(encode_cache_key(key))) {
            return fail(unavailable, storage_unavailable_message);
        }
    }
    cached = key;
    return key;
}

std::expected<CacheKey, std::string> workspace_cache_key(const CacheKeySource& source,
                                                         std::optional<CacheKey>& cached) {
    auto key = look_up_cache_key(source, cached, KeyCreation::allowed);
    if (!key) {
        return std::unexpected(std::move(key.error().text));
    }
    return *key;
}

}  // namespace yelt::workspace_cache
