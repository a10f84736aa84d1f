#pragma once

#include <optional>
#include <string_view>

namespace yelt::workspace_cache {

// What a save looks at in a document: whether its root is an object, and what the root's
// schemaVersion and tenantId hold (the last occurrence of each counts, as in the parsed
// document).
struct RootKeys {
    bool root_is_object = false;
    bool schema_version_is_one = false;
    bool tenant_id_is_string = false;

    bool operator==(const RootKeys&) const = default;
};

// A single pass over the text without building anything, for documents of many megabytes. It
// answers only for text that is plainly well-formed JSON, which the JSON reader accepts as well:
// anything unusual (exponents, very long numbers, surrogate escapes, escaped root keys, a byte
// order mark, control characters, nesting deeper than max_json_depth, any syntax error) gives
// none, and the caller asks the JSON reader, whose answer then counts.
std::optional<RootKeys> scan_root_keys(std::string_view text);

}  // namespace yelt::workspace_cache
