#include "common/url_idna.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <unicode/unorm2.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "common/url_chars.hpp"
#include "common/url_errors.hpp"
#include "common/url_punycode.hpp"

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
    return make_unexpected(ParseError{errors::kInvalidDomain});
}

Expected<std::string, ParseError> forbidden_code_point() {
    return make_unexpected(ParseError{errors::kForbiddenHostCodePoint});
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

// Labels that ICU converts, a few dozen at a time, each piece's result written into one output
// text; the checks that span the pieces follow once they are all converted.
class IcuPieces {
  public:
    explicit IcuPieces(std::string& out) : out_(out) {}

    bool empty() const { return pieces_.empty(); }

    // Appends the conversion of `run`, one or more whole labels, to the output.
    void convert(std::string_view run) {
        for (const std::string_view input : split_into_pieces(run)) {
            if (!pieces_.empty() && pieces_.back().end == out_.size())
                out_.push_back('.');
            auto result = ::yelt::url::convert(uidna_nameToASCII_UTF8, input);
            if (!result) {
                failed_ = true;
                return;
            }
            errors_ |= result->errors;
            const std::size_t begin = out_.size();
            out_ += result->text;
            pieces_.push_back(Piece{input, begin, out_.size()});
        }
    }

    // Whether the pieces make a valid domain together.
    bool valid() const {
        if (failed_ || (errors_ & ~kIgnoredErrors) != 0)
            return false;
        // Decoded again when it matters: with CheckHyphens off UTS #46 still refuses a label that
        // decodes to one starting with "xn--" (ICU reports it only as a hyphen error, ignored
        // here), and a domain of several pieces needs to know whether any of them is
        // right-to-left.
        bool right_to_left = false;
        if ((errors_ & UIDNA_ERROR_HYPHEN_3_4) != 0 || pieces_.size() > 1) {
            for (const Piece& piece : pieces_) {
                const auto decoded = ::yelt::url::convert(uidna_nameToUnicodeUTF8, output(piece));
                if (!decoded || has_punycode_label(decoded->text))
                    return false;
                right_to_left = right_to_left || has_right_to_left(decoded->text);
            }
        }
        if (right_to_left && pieces_.size() > 1) {
            // Each piece again in a right-to-left domain, for the Bidi rule on its other labels.
            for (const Piece& piece : pieces_) {
                std::string input(kRightToLeftLabel);
                input += piece.input;
                auto result = ::yelt::url::convert(uidna_nameToASCII_UTF8, input);
                if (!result || (result->errors & ~kIgnoredErrors) != 0 ||
                    !result->text.starts_with(kRightToLeftLabelAscii)) {
                    return false;
                }
            }
        }
        return true;
    }

    bool has_forbidden_code_point() const {
        for (const Piece& piece : pieces_) {
            for (const char c : output(piece)) {
                if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
                    return true;
            }
        }
        return false;
    }

  private:
    struct Piece {
        std::string_view input;
        std::size_t begin;
        std::size_t end;
    };

    std::string_view output(const Piece& piece) const {
        return std::string_view(out_).substr(piece.begin, piece.end - piece.begin);
    }

    std::string& out_;
    std::vector<Piece> pieces_;
    std::uint32_t errors_ = 0;
    bool failed_ = false;
};

// The code points from U+0080 to U+07FF that a label may hold without ICU's help: UTS #46 maps
// each to itself and finds no fault in it alone; it is a left-to-right letter that is no mark,
// combines with nothing before it and needs no normalisation. A label of such code points and
// ASCII letters, digits and hyphens is valid in any domain that is not right-to-left, and its
// ASCII form is only its Punycode. Asked of ICU once.
constexpr char32_t kDirectLimit = 0x800;

const std::bitset<kDirectLimit>& direct_code_points() {
    static const std::bitset<kDirectLimit> table = [] {
        std::bitset<kDirectLimit> direct;
        const UIDNA* idna = uts46();
        if (idna == nullptr)
            return direct;
        for (char32_t c = 0x80; c < kDirectLimit; ++c) {
            const auto point = static_cast<UChar32>(c);
            if (u_charDirection(point) != U_LEFT_TO_RIGHT || u_getCombiningClass(point) != 0 ||
                (U_GET_GC_MASK(point) & U_GC_M_MASK) != 0 ||
                u_getIntPropertyValue(point, UCHAR_NFC_QUICK_CHECK) != UNORM_YES) {
                continue;
            }
            const char label[2] = {static_cast<char>(0xC0 | (c >> 6)),
                                   static_cast<char>(0x80 | (c & 0x3F))};
            char mapped[16];
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            UErrorCode status = U_ZERO_ERROR;
            const int32_t length =
                uidna_labelToUnicodeUTF8(idna, label, 2, mapped, sizeof mapped, &info, &status);
            if (U_SUCCESS(status) && info.errors == 0 && length == 2 && mapped[0] == label[0] &&
                mapped[1] == label[1]) {
                direct.set(c);
            }
        }
        return direct;
    }();
    return table;
}

// Labels longer than this go to ICU, whose limits on Punycode they may meet.
constexpr std::size_t kDirectLabelLimit = 63;

constexpr bool is_ldh(char32_t c) {
    return (c >= 'a' && c <= 'z') || is_ascii_digit(static_cast<int>(c)) || c == '-';
}

// Whether a label of left-to-right code points also passes the Bidi rule in a right-to-left
// domain: it starts with a letter and ends with a letter or digit.
bool passes_bidi_rule(char32_t first, char32_t last) {
    return (first >= 0x80 || is_ascii_alpha(static_cast<int>(first))) &&
           (last >= 0x80 || is_ascii_alpha(static_cast<int>(last)) ||
            is_ascii_digit(static_cast<int>(last)));
}

struct DirectLabel {
    bool passes_bidi_rule = true;
    bool forbidden = false;  // holds a forbidden domain code point
};

// Whether a label in "xn--" form decodes to direct code points, in which case it is its own
// ASCII form (in lower case); any other goes to ICU. The decoding is checked by encoding the
// result again.
std::optional<DirectLabel> check_punycode_label(std::string_view label) {
    std::string encoded;
    for (const char c : label.substr(4)) encoded.push_back(ascii_lower(c));
    std::u32string points;
    std::string again;
    bool non_ascii = false;
    bool direct = !encoded.empty() && punycode_decode(encoded, points) &&
                  points.size() <= kDirectLabelLimit && !points.empty();
    for (std::size_t i = 0; direct && i < points.size(); ++i) {
        non_ascii = non_ascii || points[i] >= 0x80;
        direct = points[i] < 0x80 ? is_ldh(points[i])
                                  : points[i] < kDirectLimit && direct_code_points()[points[i]];
    }
    direct = direct && non_ascii &&
             !(points.size() >= 4 && points[0] == 'x' && points[1] == 'n' && points[2] == '-' &&
               points[3] == '-') &&
             punycode_encode(points, again) && again == encoded;
    if (!direct)
        return std::nullopt;
    return DirectLabel{passes_bidi_rule(points.front(), points.back()), false};
}

// What a byte is to the pass over one label.
constexpr std::uint8_t kLabelUpper = 1;
constexpr std::uint8_t kLabelForbidden = 2;
constexpr std::uint8_t kLabelNotLdh = 4;  // neither letter, digit nor hyphen
constexpr std::uint8_t kLabelEnd = 8;     // the dot, or a byte at or above 0x80
constexpr std::uint8_t kLabelNonAscii = 16;

constexpr std::array<std::uint8_t, 256> make_label_bytes() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        std::uint8_t bits = 0;
        if (c >= 'A' && c <= 'Z')
            bits |= kLabelUpper;
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            bits |= kLabelForbidden;
        if (!is_ldh(static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)))
            bits |= kLabelNotLdh;
        if (c == '.')
            bits |= kLabelEnd;
        if (c >= 0x80)
            bits |= kLabelEnd | kLabelNonAscii;
        table[c] = bits;
    }
    return table;
}

constexpr auto kLabelBytes = make_label_bytes();

// One label as a single pass over its bytes finds it: where it ends, how it can be converted,
// and for a label of direct code points those code points (ASCII ones in lower case).
struct ScannedLabel {
    enum class Kind { Empty, Ascii, Direct, Punycode, Other };
    Kind kind = Kind::Empty;
    std::size_t end = 0;    // the position of the dot after it, or the domain's size
    std::uint8_t bits = 0;  // the kLabel bits of its ASCII bytes, or-ed
    std::size_t count = 0;
    std::array<char32_t, kDirectLabelLimit> points;
};

void scan_label(std::string_view domain, std::size_t start, const std::bitset<kDirectLimit>& direct,
                ScannedLabel& label) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(domain.data());
    const std::size_t size = domain.size();
    std::size_t at = start;
    std::uint8_t seen = 0;
    // ASCII first: most labels are only that.
    while (at < size) {
        const std::uint8_t bits = kLabelBytes[bytes[at]];
        if ((bits & kLabelEnd) != 0)
            break;
        seen |= bits;
        ++at;
    }
    label.bits = seen;
    if (at == size || bytes[at] == '.') {
        label.end = at;
        label.kind = at == start ? ScannedLabel::Kind::Empty
                     : starts_with_punycode_prefix(domain.substr(start, at - start))
                         ? ScannedLabel::Kind::Punycode
                         : ScannedLabel::Kind::Ascii;
        return;
    }
    const auto other = [&] {
        while (at < size && bytes[at] != '.') ++at;
        label.end = at;
        label.kind = ScannedLabel::Kind::Other;
    };
    // A non-ASCII label: its ASCII start must be letters, digits and hyphens, and it must not be
    // Punycode already.
    if (at - start > kDirectLabelLimit || (seen & kLabelNotLdh) != 0 ||
        starts_with_punycode_prefix(domain.substr(start, at - start))) {
        return other();
    }
    std::size_t count = 0;
    for (std::size_t i = start; i < at; ++i) {
        label.points[count++] =
            static_cast<unsigned char>(ascii_lower(static_cast<char>(bytes[i])));
    }
    while (at < size) {
        const unsigned char lead = bytes[at];
        if (lead == '.')
            break;
        if (count == kDirectLabelLimit)
            return other();
        if (lead < 0x80) {
            const std::uint8_t bits = kLabelBytes[lead];
            if ((bits & kLabelNotLdh) != 0)
                return other();
            label.points[count++] =
                static_cast<unsigned char>(ascii_lower(static_cast<char>(lead)));
            ++at;
            continue;
        }
        if (lead < 0xC2 || lead > 0xDF || at + 1 == size || (bytes[at + 1] & 0xC0) != 0x80)
            return other();
        const char32_t c = (char32_t{lead} & 0x1F) << 6 | (char32_t{bytes[at + 1]} & 0x3F);
        if (!direct[c])
            return other();
        label.points[count++] = c;
        at += 2;
    }
    label.end = at;
    label.count = count;
    label.kind = ScannedLabel::Kind::Direct;
}

// Appends what `write` writes from the end of `out`, given room for `most` bytes.
template <typename Write>
void append_in_place(std::string& out, std::size_t most, Write write) {
    const std::size_t size = out.size();
    if (out.capacity() - size < most)
        out.reserve(std::max(2 * out.capacity(), size + most));
    out.resize_and_overwrite(size + most, [&](char* data, std::size_t) {
        return static_cast<std::size_t>(write(data + size) - data);
    });
}

// Appends the ASCII form of a label that needs no ICU, with a dot before it when `dot`, and says
// what the domain-wide checks need to know of it; nullopt, with `out` as it was, for a label
// that goes to ICU after all.
std::optional<DirectLabel> append_direct(std::string_view domain, std::size_t start,
                                         const ScannedLabel& label, bool dot, std::string& out) {
    const std::string_view text = domain.substr(start, label.end - start);
    switch (label.kind) {
        case ScannedLabel::Kind::Empty:
            if (dot)
                out.push_back('.');
            return DirectLabel{};
        case ScannedLabel::Kind::Ascii:
        case ScannedLabel::Kind::Punycode:
            // For ASCII UTS #46 processing is only lower-casing.
            append_in_place(out, text.size() + 1, [&](char* at) {
                if (dot)
                    *at++ = '.';
                for (const char c : text) *at++ = ascii_lower(c);
                return at;
            });
            return DirectLabel{passes_bidi_rule(ascii_lower(text.front()), text.back()),
                               (label.bits & kLabelForbidden) != 0};
        case ScannedLabel::Kind::Direct: {
            const std::u32string_view points(label.points.data(), label.count);
            bool encoded = true;
            append_in_place(out, punycode_room(points.size()) + 5, [&](char* at) {
                char* const mark = at;
                if (dot)
                    *at++ = '.';
                std::memcpy(at, "xn--", 4);
                char* const end = punycode_encode_to(points, at + 4);
                encoded = end != nullptr;
                return encoded ? end : mark;
            });
            if (!encoded)
                return std::nullopt;
            return DirectLabel{passes_bidi_rule(points.front(), points.back()), false};
        }
        case ScannedLabel::Kind::Other:
            break;
    }
    return std::nullopt;
}

}  // namespace

Expected<std::string, ParseError> uts46_domain_to_ascii(std::string_view domain) {
    std::string result;
    IcuPieces pieces(result);
    pieces.convert(domain);
    if (!pieces.valid())
        return invalid_domain();
    return result;
}

namespace {

// What a byte of a domain is to the pass over plain ASCII domains.
constexpr std::uint8_t kUpper = 1;
constexpr std::uint8_t kForbidden = 2;
constexpr std::uint8_t kDot = 4;
constexpr std::uint8_t kNonAscii = 8;

constexpr std::array<std::uint8_t, 256> make_domain_bytes() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        std::uint8_t bits = 0;
        if (c >= 'A' && c <= 'Z')
            bits |= kUpper;
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            bits |= kForbidden;
        if (c == '.')
            bits |= kDot;
        if (c >= 0x80)
            bits |= kNonAscii;
        table[c] = bits;
    }
    return table;
}

constexpr auto kDomainBytes = make_domain_bytes();

// A domain of ASCII without "xn--" labels in lower case, in one pass, with whether it holds a
// forbidden code point; nullopt for any other domain.
std::optional<bool> lower_plain_domain(std::string_view domain, std::string& out) {
    out.resize(domain.size());
    bool forbidden = false;
    if (starts_with_punycode_prefix(domain))
        return std::nullopt;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        const auto c = static_cast<unsigned char>(domain[i]);
        const std::uint8_t bits = kDomainBytes[c];
        out[i] = static_cast<char>(c);
        if (bits == 0)
            continue;
        if ((bits & (kNonAscii | kDot)) != 0) {
            if ((bits & kNonAscii) != 0 || starts_with_punycode_prefix(domain.substr(i + 1)))
                return std::nullopt;
            continue;
        }
        if ((bits & kUpper) != 0)
            out[i] = static_cast<char>(c - 'A' + 'a');
        forbidden = forbidden || (bits & kForbidden) != 0;
    }
    return forbidden;
}

}  // namespace

Expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
    std::string result;
    if (const auto forbidden = lower_plain_domain(domain, result)) {
        // For ASCII without Punycode labels UTS #46 processing is only lower-casing.
        if (result.empty())
            return invalid_domain();
        if (*forbidden)
            return forbidden_code_point();
        return result;
    }
    result.clear();
    // Label by label: most labels need no ICU (ASCII ones, and short ones of common letters),
    // and the others go to it in runs of neighbouring labels.
    // Room for labels that grow in Punycode ("\xC3\xBC." becomes "xn--tda.").
    result.reserve(3 * domain.size() + 8);
    IcuPieces pieces(result);
    bool all_pass_bidi_rule = true;
    bool forbidden = false;
    std::size_t run_begin = std::string_view::npos;
    std::size_t run_end = 0;
    const auto flush_run = [&] {
        if (run_begin == std::string_view::npos)
            return;
        if (run_begin > 0)
            result.push_back('.');
        pieces.convert(domain.substr(run_begin, run_end - run_begin));
        run_begin = std::string_view::npos;
    };
    const std::bitset<kDirectLimit>& direct = direct_code_points();
    ScannedLabel label;
    for (std::size_t start = 0;; start = label.end + 1) {
        scan_label(domain, start, direct, label);
        std::optional<DirectLabel> converted;
        if (label.kind == ScannedLabel::Kind::Punycode) {
            converted = check_punycode_label(domain.substr(start, label.end - start));
            if (converted) {
                flush_run();
                append_direct(domain, start, label, start > 0, result);
            }
        } else if (label.kind != ScannedLabel::Kind::Other) {
            // The labels before it that go to ICU come first.
            flush_run();
            converted = append_direct(domain, start, label, start > 0, result);
        }
        if (converted) {
            all_pass_bidi_rule = all_pass_bidi_rule && converted->passes_bidi_rule;
            forbidden = forbidden || converted->forbidden;
        } else {
            if (run_begin == std::string_view::npos)
                run_begin = start;
            run_end = label.end;
        }
        if (label.end == domain.size())
            break;
    }
    flush_run();

    if (!pieces.empty() && (forbidden || !all_pass_bidi_rule)) {
        // Labels that ICU might judge otherwise next to the ones it converted: the whole domain
        // goes to ICU, as it would without the shortcut.
        auto converted = uts46_domain_to_ascii(domain);
        if (!converted)
            return converted;
        result = std::move(*converted);
        if (result.empty())
            return invalid_domain();
        for (const char c : result) {
            if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
                return forbidden_code_point();
        }
        return result;
    }
    if (!pieces.valid() || result.empty())
        return invalid_domain();
    if (forbidden || pieces.has_forbidden_code_point())
        return forbidden_code_point();
    return result;
}

}  // namespace yelt::url
