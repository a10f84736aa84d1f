#include "common/url_idna.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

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

Expected<std::string, ParseError> invalid_domain() {
    return make_unexpected(ParseError{std::string(errors::kInvalidDomain)});
}

// ICU takes time quadratic in the number of labels to convert a name, so a domain of many labels
// is converted a few dozen labels at a time.
constexpr std::size_t kLabelsPerPiece = 32;

// The length of the label separator at `at` (".", "。", "．" or "｡"), or 0.
std::size_t separator_length(std::string_view text, std::size_t at) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with('.'))
        return 1;
    for (const std::string_view dot : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"}) {
        if (rest.starts_with(dot))
            return dot.size();
    }
    return 0;
}

// `domain` cut after every kLabelsPerPiece-th label; the separators between pieces are dropped.
std::vector<std::string_view> split_into_pieces(std::string_view domain) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t labels = 1;
    for (std::size_t at = 0; at < domain.size(); ++at) {
        const std::size_t length = separator_length(domain, at);
        if (length == 0)
            continue;
        if (labels++ % kLabelsPerPiece == 0) {
            pieces.push_back(domain.substr(start, at - start));
            start = at + length;
        }
        at += length - 1;
    }
    pieces.push_back(domain.substr(start));
    return pieces;
}

// Whether the decoded (Unicode) labels hold a right-to-left letter or an Arabic digit, which
// makes the domain one that every label must pass the Bidi rule in.
bool has_right_to_left(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        const UCharDirection direction = u_charDirection(c);
        if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
            direction == U_ARABIC_NUMBER) {
            return true;
        }
    }
    return false;
}

// A label of one Hebrew letter put before a piece so that ICU checks the piece as part of a
// domain with right-to-left labels, and what it becomes.
constexpr std::string_view kRightToLeftLabel = "\xD7\x90.";
constexpr std::string_view kRightToLeftLabelAscii = "xn--4db.";

}  // namespace

Expected<std::string, ParseError> uts46_domain_to_ascii(std::string_view domain) {
    const std::vector<std::string_view> pieces = split_into_pieces(domain);
    std::vector<Converted> converted;
    converted.reserve(pieces.size());
    std::uint32_t errors = 0;
    for (const std::string_view piece : pieces) {
        auto piece_result = convert(uidna_nameToASCII_UTF8, piece);
        if (!piece_result)
            return invalid_domain();
        errors |= piece_result->errors;
        converted.push_back(std::move(*piece_result));
    }
    if ((errors & ~kIgnoredErrors) != 0)
        return invalid_domain();

    // Decoded again when it matters: with CheckHyphens off UTS #46 still refuses a label that
    // decodes to one starting with "xn--" (ICU reports it only as a hyphen error, ignored here),
    // and a domain of several pieces needs to know whether any of them is right-to-left.
    bool right_to_left = false;
    if ((errors & UIDNA_ERROR_HYPHEN_3_4) != 0 || pieces.size() > 1) {
        for (const Converted& piece : converted) {
            const auto decoded = convert(uidna_nameToUnicodeUTF8, piece.text);
            if (!decoded || has_punycode_label(decoded->text))
                return invalid_domain();
            right_to_left = right_to_left || has_right_to_left(decoded->text);
        }
    }
    if (right_to_left && pieces.size() > 1) {
        // Each piece again in a right-to-left domain, for the Bidi rule on its other labels.
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            std::string input(kRightToLeftLabel);
            input += pieces[i];
            auto piece_result = convert(uidna_nameToASCII_UTF8, input);
            if (!piece_result || (piece_result->errors & ~kIgnoredErrors) != 0 ||
                !piece_result->text.starts_with(kRightToLeftLabelAscii)) {
                return invalid_domain();
            }
        }
    }

    std::string result = std::move(converted.front().text);
    for (std::size_t i = 1; i < converted.size(); ++i) {
        result += '.';
        result += converted[i].text;
    }
    return result;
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
