#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "workspace_cache/root_key_scan.hpp"

namespace yelt::workspace_cache {

// The most document text a save stores: 15 MiB; exactly this much is allowed.
inline constexpr std::size_t max_workspace_bytes = 15'728'640;

// Checks a document before it is stored: its size first (nothing is parsed when it is too
// large), then that it is JSON (the JSON reader's error text when not), then that its root is an
// object whose schemaVersion is the integer 1 and whose tenantId is a string. Where a key occurs
// more than once, its last value counts, as in the parsed document. The rest of the text is not
// looked at; it is stored as it is.
std::expected<void, std::string> check_workspace_document(std::string_view data);

// The JSON reader's view of the root keys, or its error text when the text is not JSON (text
// nesting deeper than max_json_depth is not JSON here); the reference that the fast scan of
// check_workspace_document must agree with.
std::expected<RootKeys, std::string> read_root_keys(std::string_view data);

}  // namespace yelt::workspace_cache
