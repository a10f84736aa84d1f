/*
 * Parses, prints and orders version texts. Parsing cuts from the right end inwards: build metadata
 * after the first "+", then the pre-release after the first "-", and what is left must split into
 * three numbers. A failure at any stage returns at once through YELT_TRY with a message. Ordering
 * works on the parsed fields and splits the pre-release at its dots again, relying on the
 * identifier checks that parsing made.
 */
#include "common/semantic_version.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

#include "common/try.hpp"

namespace yelt {
namespace {

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view text) {
    if (!is_digits(text)) {
        return std::unexpected(std::string("a version number is not a whole number"));
    }
    if (text.size() > 1 && text.front() == '0') {
        return std::unexpected(std::string("a version number has a leading zero"));
    }
    std::uint64_t value = 0;
    // The text is known to be all digits here, so the one failure left is a value above 2^64 - 1.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::unexpected(std::string("a version number is too large"));
    }
    return value;
}

// Gives one more part than there are dots: "1..2" becomes "1", "" and "2", and an empty text
// becomes one empty part. The callers refuse the empty parts. The views point into the caller's
// text and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(dot + 1);
    }
}

// Dot-separated identifiers, none empty; numeric pre-release identifiers without leading zeros.
std::expected<void, std::string> check_identifiers(std::string_view text, bool pre_release) {
    for (auto part : split_dots(text)) {
        if (part.empty()) {
            return std::unexpected(std::string("an identifier is empty"));
        }
        for (char c : part) {
            if (!is_identifier_char(c)) {
                return std::unexpected(
                    std::string("an identifier holds a character other than "
                                "letters, digits and hyphens"));
            }
        }
        // "0" passes, "01" fails, and "01a" passes because it is not all digits. Build metadata
        // skips this test, so "+001" is accepted.
        if (pre_release && is_digits(part) && part.size() > 1 && part.front() == '0') {
            return std::unexpected(std::string("a numeric identifier has a leading zero"));
        }
    }
    return {};
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    bool a_numeric = is_digits(a);
    bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        // Without leading zeros, the longer number is the larger one.
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        // For digit strings of equal length, text order is numeric order, so no conversion is
        // needed and length cannot overflow anything.
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view rest = text;
    // The "+" must be cut off before the "-" is looked for: in "1.0.0+a-b" the hyphen belongs to
    // the build metadata.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        auto build = rest.substr(plus + 1);
        // A bare trailing "+" gives one empty identifier and is refused here, so an empty field
        // after parsing means that the part was absent.
        YELT_TRY(check_identifiers(build, false));
        version.build = build;
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        auto pre = rest.substr(dash + 1);
        YELT_TRY(check_identifiers(pre, true));
        version.pre_release = pre;
        rest = rest.substr(0, dash);
    }
    auto numbers = split_dots(rest);
    if (numbers.size() != 3) {
        return std::unexpected(std::string("a version has exactly three numbers"));
    }
    std::uint64_t* targets[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto number = YELT_TRY(parse_number(numbers[i]));
        *targets[i] = number;
    }
    return version;
}

std::string version_text(const SemanticVersion& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.pre_release.empty()) {
        text += "-" + version.pre_release;
    }
    if (!version.build.empty()) {
        text += "+" + version.build;
    }
    return text;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto order = a.major <=> b.major; order != 0) {
        return order;
    }
    if (auto order = a.minor <=> b.minor; order != 0) {
        return order;
    }
    if (auto order = a.patch <=> b.patch; order != 0) {
        return order;
    }
    // With 1.0.0 against 1.0.0-rc this compares true with false, which is greater. Two releases
    // compare equal even if their build metadata differs, although operator== tells them apart.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // A release ranks above its pre-releases.
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    auto left = split_dots(a.pre_release);
    auto right = split_dots(b.pre_release);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        if (auto order = compare_identifier(left[i], right[i]); order != 0) {
            return order;
        }
    }
    // "alpha" against "alpha.1" agrees on the shared identifier, so the counts 1 and 2 decide and
    // the shorter list ranks lower.
    return left.size() <=> right.size();
}

}  // namespace yelt
