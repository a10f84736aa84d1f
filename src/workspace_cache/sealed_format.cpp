#include "workspace_cache/sealed_format.hpp"

#include <algorithm>

#include "common/aes_gcm.hpp"
#include "platform/secure_random.hpp"
#include "workspace_cache/cache_messages.hpp"
#include "workspace_cache/document_text.hpp"

namespace yelt::workspace_cache {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool has_sealed_header(const SealedHeader& header) {
    return std::equal(sealed_magic.begin(), sealed_magic.end(), header.begin()) &&
           std::equal(sealed_version.begin(), sealed_version.end(),
                      header.begin() + sealed_magic.size());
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
        if (!platform::fill_secure_random(nonce)) {
            return size;
        }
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
                                                 const SealedHeader& header, std::string rest) {
    if (!has_sealed_header(header) || rest.size() < aes_gcm_tag_size) {
        return std::nullopt;
    }
    auto cipher = Aes256Gcm::create(key);
    if (!cipher) {
        return std::nullopt;
    }
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(rest.data()), rest.size());
    const auto nonce = std::span(header).subspan<sealed_nonce_offset, aes_gcm_nonce_size>();
    const auto text = bytes.first(bytes.size() - aes_gcm_tag_size);
    const auto tag = bytes.last<aes_gcm_tag_size>();
    if (!cipher->open(nonce, bytes_of(scope), text, tag, text)) {
        return std::nullopt;
    }
    rest.resize(text.size());
    if (!is_utf8_document(rest)) {
        return std::nullopt;
    }
    return rest;
}

std::optional<std::string> open_sealed_workspace(const CacheKey& key, std::string_view scope,
                                                 std::string file) {
    if (file.size() < sealed_header_size) {
        return std::nullopt;
    }
    SealedHeader header;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(file.data()), header.size(), header.begin());
    file.erase(0, header.size());
    return open_sealed_workspace(key, scope, header, std::move(file));
}

}  // namespace yelt::workspace_cache
