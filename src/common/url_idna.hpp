#pragma once

// Domain to ASCII for URL hosts: UTS #46 processing (non-transitional) with the options URL
// hosts use. ICU does it for the labels that need it; plain ASCII labels and short labels of
// common letters are converted here.

#include <string>
#include <string_view>

#include "common/url.hpp"

namespace yelt::url {

// `domain` is UTF-8. The result is lower-case ASCII with internationalised labels in Punycode
// ("xn--..."); it is never empty and contains no forbidden domain code point.
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain);

// The same through ICU whatever `domain` holds. domain_to_ascii converts most labels itself and
// leaves only the others to ICU; tests hold its own conversions to this.
std::expected<std::string, ParseError> uts46_domain_to_ascii(std::string_view domain);

constexpr bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

constexpr bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

}  // namespace yelt::url
