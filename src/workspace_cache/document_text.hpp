#pragma once

#include <string_view>

namespace yelt::workspace_cache {

// Whether a stored document's bytes are well-formed UTF-8, with the same answer as
// yelt::is_valid_utf8 but quicker for documents of many megabytes that are mostly ASCII.
bool is_utf8_document(std::string_view text);

}  // namespace yelt::workspace_cache
