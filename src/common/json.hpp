#pragma once

#include <nlohmann/json.hpp>

namespace yelt {

// Objects keep their members in insertion order: answers and configuration objects are
// compared member by member with what the interface expects.
using Json = nlohmann::ordered_json;

}  // namespace yelt
