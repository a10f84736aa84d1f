#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "workspace_cache/workspace_lock.hpp"

namespace yelt::workspace_cache {

// A sealed cache file: magic "YLWC", the version bytes 0x31 0x00, a 12-byte nonce, the AES-256-GCM
// ciphertext of the document text (as long as the text) and the 16-byte tag. The scope is the
// associated data, so a file moved to another scope's name does not open.
inline constexpr std::array<std::uint8_t, 4> sealed_magic = {'Y', 'L', 'W', 'C'};
inline constexpr std::array<std::uint8_t, 2> sealed_version = {0x31, 0x00};
inline constexpr std::size_t sealed_nonce_offset = 6;
inline constexpr std::size_t sealed_header_size = 18;
inline constexpr std::size_t sealed_overhead = 34;

// Seals the document text under the scope with a fresh nonce; the answer holds the file's bytes.
std::expected<std::string, std::string> workspace_cipher(const CacheKey& key,
                                                         std::string_view scope,
                                                         std::string_view text);

// The bytes of a sealed file before its ciphertext: magic, version and nonce.
using SealedHeader = std::array<std::uint8_t, sealed_header_size>;

// The document text of a sealed file, or none when the file breaks any acceptance rule:
// header, length, authentication under the scope, or UTF-8 of the text. The file comes as its
// header and the rest (ciphertext and tag); the text is decrypted in the rest's own buffer,
// which becomes the answer.
std::optional<std::string> open_sealed_workspace(const CacheKey& key, std::string_view scope,
                                                 const SealedHeader& header, std::string rest);

// The same for the file's bytes in one piece.
std::optional<std::string> open_sealed_workspace(const CacheKey& key, std::string_view scope,
                                                 std::string file);

}  // namespace yelt::workspace_cache
