#include "oidc/oidc_scope.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace yelt::oidc {
namespace {

// The UTF-8 forms of the code points with the Unicode White_Space property. Each begins with a
// byte that only ever starts a character, so matching them at any byte position is exact.
constexpr std::array<std::string_view, 25> white_space = {
    "\x09",         "\x0a",         "\x0b",         "\x0c",         "\x0d",
    "\x20",         "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80",
    "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85",
    "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a",
    "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80",
};

// The length of the white-space character at the front of text, or 0.
std::size_t white_space_at(std::string_view text) {
    for (const auto space : white_space) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

}  // namespace

std::string oidc_scope(std::string_view scope) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < scope.size()) {
        if (const std::size_t space = white_space_at(scope.substr(i)); space > 0) {
            if (i > start) {
                words.push_back(scope.substr(start, i - start));
            }
            i += space;
            start = i;
        } else {
            ++i;
        }
    }
    if (i > start) {
        words.push_back(scope.substr(start, i - start));
    }
    for (const std::string_view required : {"openid", "profile", "offline_access"}) {
        if (std::find(words.begin(), words.end(), required) == words.end()) {
            words.push_back(required);
        }
    }
    std::string joined;
    for (const auto word : words) {
        if (!joined.empty()) {
            joined.push_back(' ');
        }
        joined.append(word);
    }
    return joined;
}

}  // namespace yelt::oidc
