/*
 * Fills "{}" placeholders from left to right by recursion, one argument per call: the text before
 * the placeholder is copied, the argument is appended by the overload for its type, and the
 * remainder goes to the next call. Appended text is not searched again, so a "{}" inside an
 * argument stays as it is.
 */
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace yelt {

// Replaces each "{}" in `pattern` with the next argument, in order (GCC 12 has no std::format).
// Arguments are texts or integers; surplus placeholders stay as they are.

namespace detail {
inline void append_argument(std::string& out, std::string_view text) {
    out.append(text);
}
inline void append_argument(std::string& out, const char* text) {
    out.append(text);
}
inline void append_argument(std::string& out, const std::string& text) {
    out.append(text);
}
inline void append_argument(std::string& out, char c) {
    out.push_back(c);
}
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) void append_argument(std::string& out,
                                                                                T value) {
    // Narrow integers print as numbers: a std::uint8_t of 65 gives "65".
    out.append(std::to_string(value));
}

inline void format_rest(std::string& out, std::string_view pattern) {
    out.append(pattern);
}

template <class First, class... Rest>
void format_rest(std::string& out, std::string_view pattern, const First& first,
                 const Rest&... rest) {
    auto at = pattern.find("{}");
    // With no placeholder left, the remaining arguments are dropped.
    if (at == std::string_view::npos) {
        out.append(pattern);
        return;
    }
    out.append(pattern.substr(0, at));
    append_argument(out, first);
    format_rest(out, pattern.substr(at + 2), rest...);
}
}  // namespace detail

template <class... Args>
std::string format_text(std::string_view pattern, const Args&... args) {
    std::string out;
    // Sixteen bytes per argument is only a first guess; the string grows if it needs more.
    out.reserve(pattern.size() + 16 * sizeof...(Args));
    detail::format_rest(out, pattern, args...);
    return out;
}

}  // namespace yelt
