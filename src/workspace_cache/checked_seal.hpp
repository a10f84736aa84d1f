#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "workspace_cache/workspace_lock.hpp"

namespace yelt::workspace_cache {

// The document check of a save (check_workspace_document), with the document sealed under the
// scope on a second thread meanwhile when the cache key is already at hand and the scope is
// valid. Sealing touches nothing but memory, so nothing is stored and no vault is asked before
// the check has passed. The check's failure text; otherwise the sealed file's bytes, or none
// when they were not made (no key at hand, no second thread, or sealing failed: the save then
// seals after the check and reports any failure itself).
std::expected<std::optional<std::string>, std::string> check_document_while_sealing(
    std::string_view data, std::optional<std::string_view> scope,
    const std::optional<CacheKey>& key);

}  // namespace yelt::workspace_cache
