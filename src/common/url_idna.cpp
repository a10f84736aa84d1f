#include "common/url_idna.hpp"

#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "common/url_chars.hpp"
#include "common/url_errors.hpp"

namespace yelt::url {
namespace {

struct FreeIdn2 {
    void operator()(char* p) const { idn2_free(p); }
};

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// True when a label (between dots) starts with "xn--" in any case: such a label must be
// checked as Punycode even when the whole domain is ASCII.
bool has_punycode_label(std::string_view domain) {
    std::size_t start = 0;
    while (start <= domain.size()) {
        const std::size_t dot = domain.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? domain.size() : dot;
        const std::string_view label = domain.substr(start, end - start);
        if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
            label[2] == '-' && label[3] == '-') {
            return true;
        }
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return false;
}

// UTS #46 ToASCII, non-transitional, through libidn2: it maps and normalises the label and
// applies the Bidi and joiner (CONTEXTJ) checks, as URL hosts need. libidn2 has no switches
// for the other options: it does not apply the STD3 rules (as URL hosts need) but always
// applies its IDNA2008 label checks, so it refuses a few labels that URL hosts allow, such as
// labels with a hyphen at either end or in the third and fourth places, and symbols and emoji.
Expected<std::string, ParseError> idna_to_ascii(std::string_view domain) {
    const std::string input(domain);
    char* raw = nullptr;
    const int rc = idn2_to_ascii_8z(input.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    std::unique_ptr<char, FreeIdn2> output(raw);
    if (rc != IDN2_OK || !output) {
        return make_unexpected(ParseError{std::string(errors::kInvalidDomain)});
    }
    std::string result(output.get());
    for (char& c : result) c = ascii_lower(c);
    return result;
}

}  // namespace

bool is_forbidden_host_code_point(unsigned char c) {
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

bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

Expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
    std::string result;
    result.reserve(domain.size());
    if (is_ascii(domain) && !has_punycode_label(domain)) {
        // For ASCII without Punycode labels UTS #46 processing is lower-casing.
        for (const char c : domain) result.push_back(ascii_lower(c));
    } else {
        // Label by label: ASCII labels are only lower-cased, the others go through libidn2.
        // This keeps empty labels (a trailing dot), which libidn2 refuses but UTS #46 keeps
        // when DNS lengths are not checked, and ASCII labels that IDNA2008 would refuse (such
        // as ones with "_") next to an internationalised one.
        std::size_t start = 0;
        while (true) {
            const std::size_t dot = domain.find('.', start);
            const std::size_t end = dot == std::string_view::npos ? domain.size() : dot;
            const std::string_view label = domain.substr(start, end - start);
            if (is_ascii(label) && !has_punycode_label(label)) {
                for (const char c : label) result.push_back(ascii_lower(c));
            } else {
                auto converted = idna_to_ascii(label);
                if (!converted)
                    return converted;
                result.append(*converted);
            }
            if (dot == std::string_view::npos)
                break;
            result.push_back('.');
            start = dot + 1;
        }
    }
    if (result.empty()) {
        return make_unexpected(ParseError{std::string(errors::kInvalidDomain)});
    }
    for (const char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return make_unexpected(ParseError{std::string(errors::kForbiddenHostCodePoint)});
        }
    }
    return result;
}

}  // namespace yelt::url
