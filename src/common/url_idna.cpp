#include "common/url_idna.hpp"

#include <unicode/uidna.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "common/url_chars.hpp"
#include "common/url_errors.hpp"

namespace yelt::url {
namespace {

struct CloseIdna {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 processing as URL hosts need it: non-transitional, with the Bidi and joiner checks,
// without the STD3 rules (the forbidden code points are checked afterwards instead).
// ICU has no switches for CheckHyphens and VerifyDnsLength, which URL hosts turn off; the errors
// those checks report are ignored instead (kIgnoredErrors).
constexpr std::uint32_t kOptions =
    UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ;
constexpr std::uint32_t kHyphenErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr std::uint32_t kDnsLengthErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
constexpr std::uint32_t kIgnoredErrors = kHyphenErrors | kDnsLengthErrors;

// Opened once and shared: a UIDNA holds only read-only tables, so threads may use it at once.
// Null when ICU cannot open it (its data missing), in which case every such host is refused.
const UIDNA* uts46() {
    static const std::unique_ptr<UIDNA, CloseIdna> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, CloseIdna> opened(uidna_openUTS46(kOptions, &status));
        if (U_FAILURE(status))
            opened.reset();
        return opened;
    }();
    return idna.get();
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

bool starts_with_punycode_prefix(std::string_view label) {
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
           label[2] == '-' && label[3] == '-';
}

// True when a label (between dots) starts with "xn--" in any case.
bool has_punycode_label(std::string_view domain) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = domain.find('.', start);
        if (starts_with_punycode_prefix(domain.substr(start, dot - start)))
            return true;
        if (dot == std::string_view::npos)
            return false;
        start = dot + 1;
    }
}

using Converter = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                              UErrorCode*);

struct Converted {
    std::string text;
    std::uint32_t errors = 0;
};

// One ICU conversion of a whole domain, UTF-8 in and out; nullopt when ICU itself fails.
std::optional<Converted> convert(Converter converter, std::string_view domain) {
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > std::numeric_limits<int32_t>::max() / 2)
        return std::nullopt;
    const auto length = static_cast<int32_t>(domain.size());
    Converted out;
    out.text.resize(domain.size() + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t written = converter(idna, domain.data(), length, out.text.data(),
                                          static_cast<int32_t>(out.text.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.text.resize(static_cast<std::size_t>(written));
            continue;
        }
        if (U_FAILURE(status))
            return std::nullopt;
        out.text.resize(static_cast<std::size_t>(written));
        out.errors = info.errors;
        return out;
    }
    return std::nullopt;
}

// With CheckHyphens off, UTS #46 still refuses a label that decodes to one starting with
// "xn--". ICU reports such a label only as a hyphen error (the "--" in the third and fourth
// places), which is ignored here, so the decoded labels are looked at again.
bool decodes_to_punycode_prefix(std::string_view ascii_domain) {
    const auto decoded = convert(uidna_nameToUnicodeUTF8, ascii_domain);
    return !decoded || has_punycode_label(decoded->text);
}

Expected<std::string, ParseError> invalid_domain() {
    return make_unexpected(ParseError{std::string(errors::kInvalidDomain)});
}

}  // namespace

Expected<std::string, ParseError> uts46_domain_to_ascii(std::string_view domain) {
    auto converted = convert(uidna_nameToASCII_UTF8, domain);
    if (!converted || (converted->errors & ~kIgnoredErrors) != 0)
        return invalid_domain();
    if ((converted->errors & UIDNA_ERROR_HYPHEN_3_4) != 0 &&
        decodes_to_punycode_prefix(converted->text)) {
        return invalid_domain();
    }
    return std::move(converted->text);
}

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
    if (is_ascii(domain) && !has_punycode_label(domain)) {
        // For ASCII without Punycode labels UTS #46 processing is only lower-casing, so ICU is
        // not asked.
        result.reserve(domain.size());
        for (const char c : domain) result.push_back(ascii_lower(c));
    } else {
        auto converted = uts46_domain_to_ascii(domain);
        if (!converted)
            return converted;
        result = std::move(*converted);
    }
    if (result.empty())
        return invalid_domain();
    for (const char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return make_unexpected(ParseError{std::string(errors::kForbiddenHostCodePoint)});
        }
    }
    return result;
}

}  // namespace yelt::url
