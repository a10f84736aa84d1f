#pragma once

// Host parsing for URLs: bracketed IPv6 addresses, opaque hosts of non-special URLs, and
// domains (through IDNA) that may turn out to be IPv4 addresses in any numeric form.

#include <string>
#include <string_view>

#include "common/url.hpp"

namespace yelt::url {

struct ParsedHost {
    Url::HostKind kind = Url::HostKind::None;
    std::string serialized;  // "127.0.0.1", "[::1]", "example.com", an opaque host
};

// `input` is the host text as it appears in the URL (percent-encoded, not yet decoded).
// `is_opaque` is true for URLs of non-special schemes.
std::expected<ParsedHost, ParseError> parse_host(std::string_view input, bool is_opaque);

}  // namespace yelt::url
