/*
 * Looks up a header by name in a list, comparing with ASCII letters folded to lower case.
 */
#include "common/https_client.hpp"

#include <algorithm>

#include "common/url_chars.hpp"

namespace yelt {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return url::ascii_lower(x) == url::ascii_lower(y);
           });
}

}  // namespace

std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers,
                                            std::string_view name) {
    for (const auto& header : headers) {
        if (equal_ignoring_ascii_case(header.name, name)) {
            // The view points into the caller's vector, so it is valid only while that header
            // stays alive and unchanged.
            return header.value;
        }
    }
    return std::nullopt;
}

}  // namespace yelt
