#pragma once

// The JSON value type by name only, for headers that take or return it without looking inside
// (references, declarations). Code that builds, reads or copies values includes common/json.hpp.
#include <nlohmann/json_fwd.hpp>

namespace yelt {

// Objects keep their members in insertion order: answers and configuration objects are
// compared member by member with what the interface expects.
using Json = nlohmann::ordered_json;

}  // namespace yelt
