/*
 * Holds the fixed texts that a ParseError points at; they are views of string literals, which last
 * as long as the program, and a ParseError needs that because it keeps only a view.
 */
#pragma once

// The reasons that url::parse gives when it refuses an input.

#include <string_view>

namespace yelt::url::errors {

constexpr std::string_view kMissingScheme = "URL has no scheme and no base URL to resolve against";
constexpr std::string_view kOpaqueBase =
    "Relative URL cannot be resolved against a base with an opaque path";
constexpr std::string_view kMissingHost = "URL needs a host";
constexpr std::string_view kInvalidCredentials = "URL has credentials but no host";
constexpr std::string_view kInvalidPort = "URL port is not a number from 0 to 65535";
constexpr std::string_view kInvalidIpv6 = "URL host is not a valid IPv6 address";
constexpr std::string_view kInvalidIpv4 = "URL host is not a valid IPv4 address";
constexpr std::string_view kForbiddenHostCodePoint = "URL host contains a forbidden character";
constexpr std::string_view kInvalidDomain = "URL host is not a valid domain name";

}  // namespace yelt::url::errors
