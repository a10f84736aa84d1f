#pragma once

// What a fuzz target does when a property it checks does not hold: it prints what broke and the
// input (escaped, so that any byte shows), then aborts, which libFuzzer reports as a crash and
// keeps the input as an artifact.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace yelt::fuzz {

inline std::string escaped(std::string_view bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    return text;
}

[[noreturn]] inline void fail(std::string_view what, std::string_view input,
                              std::string_view detail = {}) {
    std::fprintf(stderr, "%.*s\n  input: %s\n", static_cast<int>(what.size()), what.data(),
                 escaped(input.substr(0, 2000)).c_str());
    if (!detail.empty()) {
        std::fprintf(stderr, "  %s\n", escaped(detail.substr(0, 2000)).c_str());
    }
    std::abort();
}

inline void expect_same(const std::string& actual, const std::string& expected,
                        std::string_view what, std::string_view input) {
    if (actual != expected) {
        fail(what, input, "got " + actual + "\n  expected " + expected);
    }
}

// The input split at its first NUL byte: two texts for targets that take two.
inline std::pair<std::string_view, std::string_view> split_at_nul(std::string_view input) {
    const auto nul = input.find('\0');
    if (nul == std::string_view::npos) {
        return {input, {}};
    }
    return {input.substr(0, nul), input.substr(nul + 1)};
}

// Inputs of targets with several readers: the first byte chooses the reader (modulo `readers`),
// the rest is its input. None for the empty input.
struct Choice {
    unsigned reader;
    std::string_view input;
};
inline std::optional<Choice> choose_reader(const std::uint8_t* data, std::size_t size,
                                           unsigned readers) {
    if (size == 0) {
        return std::nullopt;
    }
    return Choice{data[0] % readers,
                  std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
}

}  // namespace yelt::fuzz
