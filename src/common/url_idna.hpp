#pragma once

// Domain to ASCII for URL hosts: UTS #46 processing (non-transitional) through ICU, with the
// options URL hosts use; hosts of plain ASCII without Punycode labels never reach ICU.

#include <string>
#include <string_view>

#include "common/url.hpp"

namespace yelt::url {

// `domain` is UTF-8. The result is lower-case ASCII with internationalised labels in Punycode
// ("xn--..."); it is never empty and contains no forbidden domain code point.
Expected<std::string, ParseError> domain_to_ascii(std::string_view domain);

// The same through ICU whatever `domain` holds: the way domain_to_ascii takes for every host
// that is not plain ASCII free of "xn--" labels. Tests hold that shortcut to this.
Expected<std::string, ParseError> uts46_domain_to_ascii(std::string_view domain);

bool is_forbidden_host_code_point(unsigned char c);
bool is_forbidden_domain_code_point(unsigned char c);

}  // namespace yelt::url
