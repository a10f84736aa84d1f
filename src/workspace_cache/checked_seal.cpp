#include "workspace_cache/checked_seal.hpp"

#include <system_error>
#include <thread>

#include "common/try.hpp"
#include "workspace_cache/sealed_format.hpp"
#include "workspace_cache/workspace_document.hpp"
#include "workspace_cache/workspace_files.hpp"

namespace yelt::workspace_cache {
namespace {

// Any failure here only means that the save seals again after the check, on its own thread,
// where the failure is reported as it always is.
std::optional<std::string> seal_if_possible(const CacheKey& key, std::string_view scope,
                                            std::string_view data) noexcept {
    try {
        auto sealed = workspace_cipher(key, scope, data);
        if (sealed) {
            return std::move(*sealed);
        }
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> check_document_while_sealing(
    std::string_view data, std::optional<std::string_view> scope,
    const std::optional<CacheKey>& key) {
    std::optional<std::string> sealed;
    std::expected<void, std::string> checked;
    if (!scope || !key || !is_valid_member_scope(*scope) || data.size() > max_workspace_bytes) {
        checked = check_workspace_document(data);
    } else {
        std::jthread sealer;
        try {
            sealer = std::jthread([&] { sealed = seal_if_possible(*key, *scope, data); });
        } catch (const std::system_error&) {
            // No second thread: the save seals after the check.
        }
        checked = check_workspace_document(data);
    }
    YELT_TRY(std::move(checked));
    return sealed;
}

}  // namespace yelt::workspace_cache
