#include "workspace_cache/sealed_format.hpp"

#include <algorithm>

#include "common/aes_gcm.hpp"
#include "common/utf8.hpp"
#include "platform/secure_random.hpp"
#include "workspace_cache/cache_messages.hpp"

namespace yelt::workspace_cache {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool has_sealed_header(std::span<const std::uint8_t> file) {
    return file.size() >= sealed_nonce_offset &&
           std::equal(sealed_magic.begin(), sealed_magic.end(), file.begin()) &&
           std::equal(sealed_version.begin(), sealed_version.end(),
                      file.begin() + sealed_magic.size()) &&
           file.size() >= sealed_header_size;
}

}  // namespace

std::expected<std::string, std::string> workspace_cipher(const CacheKey& key,
                                                         std::string_view scope,
                                                         std::string_view text) {
    auto cipher = Aes256Gcm::create(key);
    if (!cipher) {
        return std::unexpected(std::string(encryption_unavailable_message));
    }
    std::string file;
    bool sealed = false;
    // Every byte is written below, so the buffer is not cleared first.
    file.resize_and_overwrite(text.size() + sealed_overhead, [&](char* data, std::size_t size) {
        const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(data), size);
        const auto nonce = bytes.subspan<sealed_nonce_offset, aes_gcm_nonce_size>();
        platform::fill_secure_random(nonce);
        auto tag = cipher->seal(nonce, bytes_of(scope), bytes_of(text),
                                bytes.subspan(sealed_header_size, text.size()));
        if (tag) {
            std::ranges::copy(sealed_magic, bytes.begin());
            std::ranges::copy(sealed_version, bytes.begin() + sealed_magic.size());
            std::ranges::copy(*tag, bytes.end() - aes_gcm_tag_size);
            sealed = true;
        }
        return size;
    });
    if (!sealed) {
        return std::unexpected(std::string(encryption_unavailable_message));
    }
    return file;
}

std::optional<std::string> open_sealed_workspace(const CacheKey& key, std::string_view scope,
                                                 std::string file) {
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(file.data()), file.size());
    if (!has_sealed_header(bytes)) {
        return std::nullopt;
    }
    auto cipher = Aes256Gcm::create(key);
    if (!cipher || bytes.size() < sealed_overhead) {
        return std::nullopt;
    }
    const auto nonce = bytes.subspan<sealed_nonce_offset, aes_gcm_nonce_size>();
    const auto text = bytes.subspan(sealed_header_size, bytes.size() - sealed_overhead);
    const auto tag = bytes.last<aes_gcm_tag_size>();
    if (!cipher->open(nonce, bytes_of(scope), text, tag, text)) {
        return std::nullopt;
    }
    file.resize(sealed_header_size + text.size());
    file.erase(0, sealed_header_size);
    if (!is_valid_utf8(file)) {
        return std::nullopt;
    }
    return file;
}

}  // namespace yelt::workspace_cache
