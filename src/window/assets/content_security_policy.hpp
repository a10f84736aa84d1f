#pragma once

#include <span>
#include <string>
#include <string_view>

#include "window/assets/interface_asset_table.hpp"

namespace yelt::window {

// `policy` (directives separated by ";", each a name and its sources separated by blanks) with
// the script sources appended to "script-src" and the style sources to "style-src". A directive
// that receives a source first gains "'self'" when it lacks it; one that receives none is left as
// it was; a directive that is missing is added at the end when it receives sources. Sources it
// already holds are not repeated. The result is written back with "; " between directives and one
// blank between a directive's name and each source.
std::string add_csp_hash_sources(std::string_view policy, std::span<const CspHashSource> sources);

}  // namespace yelt::window
