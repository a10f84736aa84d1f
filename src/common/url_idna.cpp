#include "common/url_idna.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <unicode/unorm2.h>

#include <algorithm>
#include <array>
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

std::expected<std::string, ParseError> invalid_domain() {
    return std::unexpected(ParseError{errors::kInvalidDomain});
}

std::expected<std::string, ParseError> forbidden_code_point() {
    return std::unexpected(ParseError{errors::kForbiddenHostCodePoint});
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

// The ASCII form of a domain as it is written. Its buffer keeps room past what is written, so
// that a label can be written straight into it and then kept (commit) or dropped.
class DomainOutput {
  public:
    explicit DomainOutput(std::size_t expected) { grow(expected); }

    std::size_t size() const { return size_; }
    std::string_view written(std::size_t begin, std::size_t end) const {
        return std::string_view(text_).substr(begin, end - begin);
    }

    // Where the next byte goes, with room for `most` bytes from there on.
    char* room(std::size_t most) {
        if (text_.size() - size_ < most)
            grow(size_ + most);
        return text_.data() + size_;
    }
    // The end of the room that room() last made.
    char* room_end() { return text_.data() + text_.size(); }
    // Keeps what was written from room() on up to `end`.
    void commit(const char* end) { size_ = static_cast<std::size_t>(end - text_.data()); }
    void truncate(std::size_t size) { size_ = size; }

    void append(std::string_view text) {
        char* at = room(text.size());
        std::memcpy(at, text.data(), text.size());
        commit(at + text.size());
    }
    void push_back(char c) { append(std::string_view(&c, 1)); }

    std::string take() && {
        text_.resize(size_);
        return std::move(text_);
    }

  private:
    // The bytes past size_ are written before they are read, so the buffer grows without
    // filling them in.
    void grow(std::size_t at_least) {
        text_.resize_and_overwrite(std::max(at_least, 2 * text_.size()),
                                   [](char*, std::size_t size) { return size; });
    }

    std::string text_;
    std::size_t size_ = 0;
};

// Labels that ICU converts, a few dozen at a time, each piece's result written into one output
// text; the checks that span the pieces follow once they are all converted.
class IcuPieces {
  public:
    explicit IcuPieces(DomainOutput& out) : out_(out) {}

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
            out_.append(result->text);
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
        return out_.written(piece.begin, piece.end);
    }

    DomainOutput& out_;
    std::vector<Piece> pieces_;
    std::uint32_t errors_ = 0;
    bool failed_ = false;
};

// The code points from U+0080 to U+07FF that a label may hold without ICU's help: UTS #46 maps
// each to itself and finds no fault in it alone; it is a left-to-right letter that is no mark,
// combines with nothing before it and needs no normalisation. A label of such code points and
// ASCII letters, digits and hyphens is valid in any domain that is not right-to-left, and its
// ASCII form is only its Punycode. Asked of ICU once; a byte each, as a label's pass looks up
// each code point.
constexpr char32_t kDirectLimit = 0x800;
using DirectCodePoints = std::array<bool, kDirectLimit>;

const DirectCodePoints& direct_code_points() {
    static const DirectCodePoints table = [] {
        DirectCodePoints direct{};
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
                direct[c] = true;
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

// https://www.rfc-editor.org/rfc/rfc5893#section-2
// Whether a label of left-to-right code points also passes the Bidi rule in a right-to-left
// domain: it starts with a letter and ends with a letter or digit.
bool passes_bidi_rule(char32_t first, char32_t last) {
    return (first >= 0x80 || is_ascii_alpha(static_cast<int>(first))) &&
           (last >= 0x80 || is_ascii_alpha(static_cast<int>(last)) ||
            is_ascii_digit(static_cast<int>(last)));
}

// The text after "xn--" of a label that starts with it, in lower case.
std::string punycode_part(std::string_view label) {
    std::string encoded;
    for (const char c : label.substr(4)) encoded.push_back(ascii_lower(c));
    return encoded;
}

// Whether code points (ASCII ones in lower case) start with "xn--".
bool starts_with_punycode_prefix(std::u32string_view points) {
    return points.size() >= 4 && points[0] == 'x' && points[1] == 'n' && points[2] == '-' &&
           points[3] == '-';
}

// What writing a label without ICU found, as bits; none when the label goes to ICU.
constexpr std::uint8_t kLabelWritten = 1;
constexpr std::uint8_t kLabelForbidden = 2;  // holds a forbidden domain code point

// Whether each label of `domain` would pass the Bidi rule in a right-to-left domain were it
// made of left-to-right code points, as the labels converted here are: every code point above
// ASCII counts as a letter, and a label in "xn--" form is judged by what it decodes to (false
// when it decodes to nothing).
bool all_labels_pass_bidi_rule(std::string_view domain) {
    std::u32string points;
    for (std::size_t start = 0;;) {
        const std::size_t dot = domain.find('.', start);
        const std::string_view label = domain.substr(start, dot - start);
        if (starts_with_punycode_prefix(label)) {
            if (!punycode_decode(punycode_part(label), points) || points.empty() ||
                !passes_bidi_rule(points.front(), points.back())) {
                return false;
            }
        } else if (!label.empty() &&
                   !passes_bidi_rule(static_cast<unsigned char>(ascii_lower(label.front())),
                                     static_cast<unsigned char>(label.back()))) {
            return false;
        }
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

// Whether a label in "xn--" form decodes to direct code points, in which case it is its own
// ASCII form (in lower case); any other goes to ICU (0). The decoding is checked by encoding
// the result again.
std::uint8_t check_punycode_label(std::string_view label) {
    // Longer text than the Punycode form of kDirectLabelLimit code points can take is not
    // such a label.
    constexpr std::size_t kMostDigits = punycode_room(kDirectLabelLimit);
    const std::string_view digits = label.substr(4);
    if (digits.empty() || digits.size() > kMostDigits)
        return 0;
    std::array<char, kMostDigits> encoded;
    for (std::size_t i = 0; i < digits.size(); ++i) encoded[i] = ascii_lower(digits[i]);
    const std::string_view lowered(encoded.data(), digits.size());
    std::array<char32_t, kDirectLabelLimit> decoded;
    std::size_t count = 0;
    if (!punycode_decode_to(lowered, decoded.data(), decoded.size(), count) || count == 0)
        return 0;
    const std::u32string_view points(decoded.data(), count);
    bool non_ascii = false;
    for (const char32_t c : points) {
        non_ascii = non_ascii || c >= 0x80;
        const bool direct = c < 0x80 ? is_ldh(c) : c < kDirectLimit && direct_code_points()[c];
        if (!direct)
            return 0;
    }
    if (!non_ascii || starts_with_punycode_prefix(points))
        return 0;
    std::array<char, kMostDigits> again;
    const char* const end = punycode_encode_to(points, again.data());
    const bool canonical =
        end != nullptr &&
        std::string_view(again.data(), static_cast<std::size_t>(end - again.data())) == lowered;
    return canonical ? kLabelWritten : 0;
}

// What a byte is to the passes over a domain and over one label.
constexpr std::uint8_t kByteUpper = 1;
constexpr std::uint8_t kByteForbidden = 2;
constexpr std::uint8_t kByteNotLdh = 4;  // neither letter, digit nor hyphen
constexpr std::uint8_t kByteEnd = 8;     // the dot, or a byte at or above 0x80

constexpr std::array<std::uint8_t, 256> make_label_bytes() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        std::uint8_t bits = 0;
        if (c >= 'A' && c <= 'Z')
            bits |= kByteUpper;
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            bits |= kByteForbidden;
        if (!is_ldh(static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)))
            bits |= kByteNotLdh;
        if (c == '.' || c >= 0x80)
            bits |= kByteEnd;
        table[c] = bits;
    }
    return table;
}

constexpr auto kLabelBytes = make_label_bytes();

// An ASCII letter in lower case, from its byte and its bits.
char lowered(unsigned char c, std::uint8_t bits) {
    return static_cast<char>((bits & kByteUpper) != 0 ? c + ('a' - 'A') : c);
}

// The most a label of up to kDirectLabelLimit code points writes: a dot, "xn--" and its
// Punycode form.
constexpr std::size_t kDirectLabelRoom = 1 + 4 + punycode_room(kDirectLabelLimit);

// Writes an ASCII label of more than kDirectLabelLimit bytes, which starts at `start`, as
// write_labels writes a label, and sets `end` to where it ends.
std::uint8_t write_long_ascii_label(std::string_view domain, std::size_t start, bool dot,
                                    DomainOutput& out, std::size_t& end) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(domain.data());
    std::size_t at = start;
    std::uint8_t seen = 0;
    while (at < domain.size() && (kLabelBytes[bytes[at]] & kByteEnd) == 0)
        seen |= kLabelBytes[bytes[at++]];
    if (at < domain.size() && bytes[at] != '.') {
        // Non-ASCII as well: too long to convert here.
        while (at < domain.size() && bytes[at] != '.') ++at;
        end = at;
        return 0;
    }
    end = at;
    const std::string_view label = domain.substr(start, at - start);
    const std::uint8_t bits =
        starts_with_punycode_prefix(label)
            ? check_punycode_label(label)
            : kLabelWritten | ((seen & kByteForbidden) != 0 ? kLabelForbidden : 0);
    if (bits == 0)
        return 0;
    char* write = out.room(label.size() + 1);
    if (dot)
        *write++ = '.';
    for (const char c : label) *write++ = ascii_lower(c);
    out.commit(write);
    return bits;
}

// Where write_labels stopped: at the domain's end, or at a label that goes to ICU.
struct LabelsWritten {
    bool forbidden = false;  // whether a label written holds a forbidden domain code point
    std::size_t icu_begin = std::string_view::npos;  // that label, or npos at the domain's end
    std::size_t icu_end = 0;
};

// Writes the ASCII form of the labels from `start` on, each with a dot before it but the first
// when `start` is 0, for as long as they need no ICU: each label is read in one pass and written
// as it is read. Stops at the first label that goes to ICU, with `out` as it was before that
// label. Out of line, so that its loop keeps its values in registers.
[[gnu::noinline]] LabelsWritten write_labels(std::string_view domain, std::size_t start,
                                             const DirectCodePoints& direct, DomainOutput& out) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(domain.data());
    const unsigned char* const last = bytes + domain.size();
    const unsigned char* at = bytes + start;
    LabelsWritten written;
    char* write = out.room(kDirectLabelRoom);
    char* limit = out.room_end();
    std::array<char32_t, kDirectLabelLimit> points;
    for (bool dot = start > 0;; dot = true) {
        if (limit - write < static_cast<std::ptrdiff_t>(kDirectLabelRoom)) {
            out.commit(write);
            write = out.room(kDirectLabelRoom);
            limit = out.room_end();
        }
        const unsigned char* const begin = at;
        char* const mark = write;
        if (dot)
            *write++ = '.';
        // The basic code points go out as they are read, from `label` on; a label that is not
        // all ASCII moves them on to make room for "xn--". All its code points are kept for
        // the digits that place the others among them.
        char* const label = write;
        std::size_t count = 0;
        std::size_t others = 0;       // code points that are not basic
        std::size_t first_other = 0;  // the place of the first of them
        std::uint8_t seen = 0;
        bool long_label = false;
        const auto to_icu = [&] {
            while (at != last && *at != '.') ++at;
            out.commit(mark);
            written.icu_begin = static_cast<std::size_t>(begin - bytes);
            written.icu_end = static_cast<std::size_t>(at - bytes);
            return written;
        };
        for (; at != last; ++count) {
            const unsigned char lead = *at;
            const std::uint8_t bits = kLabelBytes[lead];
            if ((bits & kByteEnd) == 0) {
                if (count == kDirectLabelLimit) {
                    if (others > 0)
                        return to_icu();
                    out.commit(mark);
                    std::size_t end = 0;
                    const std::size_t label_start = static_cast<std::size_t>(begin - bytes);
                    const std::uint8_t long_bits =
                        write_long_ascii_label(domain, label_start, dot, out, end);
                    at = bytes + end;
                    if (long_bits == 0) {
                        written.icu_begin = label_start;
                        written.icu_end = end;
                        return written;
                    }
                    written.forbidden |= (long_bits & kLabelForbidden) != 0;
                    write = out.room(kDirectLabelRoom);
                    limit = out.room_end();
                    long_label = true;
                    break;
                }
                seen |= bits;
                const char c = lowered(lead, bits);
                *write++ = c;
                points[count] = static_cast<unsigned char>(c);
                ++at;
                continue;
            }
            if (lead == '.')
                break;
            if (count == kDirectLabelLimit || lead < 0xC2 || lead > 0xDF || last - at < 2 ||
                (at[1] & 0xC0) != 0x80) {
                return to_icu();
            }
            const char32_t c = (char32_t{lead} & 0x1F) << 6 | (char32_t{at[1]} & 0x3F);
            if (!direct[c])
                return to_icu();
            if (others++ == 0)
                first_other = count;
            points[count] = c;
            at += 2;
        }
        const std::u32string_view code_points(points.data(), count);
        if (long_label) {
            // Written above.
        } else if (others == 0) {
            // For ASCII UTS #46 processing is only lower-casing; a Punycode label must decode
            // to code points that need no ICU.
            if (starts_with_punycode_prefix(code_points)) {
                const std::string_view text(reinterpret_cast<const char*>(begin),
                                            static_cast<std::size_t>(at - begin));
                if (check_punycode_label(text) == 0)
                    return to_icu();
            }
            written.forbidden |= (seen & kByteForbidden) != 0;
        } else {
            // Its ASCII must be letters, digits and hyphens, and it must not be Punycode
            // already.
            if ((seen & kByteNotLdh) != 0 || starts_with_punycode_prefix(code_points))
                return to_icu();
            const std::size_t basic = count - others;
            if (basic > 0) {
                std::memmove(label + 4, label, basic);
                label[4 + basic] = '-';
                write = label + 5 + basic;
            } else {
                write = label + 4;
            }
            std::memcpy(label, "xn--", 4);
            write = others == 1 ? punycode_write_single_delta(points[first_other], count,
                                                              first_other, write)
                                : punycode_write_deltas(code_points, basic, write);
            if (write == nullptr)
                return to_icu();
        }
        if (at == last) {
            out.commit(write);
            return written;
        }
        ++at;  // the dot
    }
}

}  // namespace

// https://www.unicode.org/reports/tr46/#ToASCII
std::expected<std::string, ParseError> uts46_domain_to_ascii(std::string_view domain) {
    DomainOutput result(domain.size() + 16);
    IcuPieces pieces(result);
    pieces.convert(domain);
    if (!pieces.valid())
        return invalid_domain();
    return std::move(result).take();
}

namespace {

// A domain of ASCII without "xn--" labels in lower case, in one pass, with whether it holds a
// forbidden code point; nullopt for any other domain.
std::optional<bool> lower_plain_domain(std::string_view domain, std::string& out) {
    if (starts_with_punycode_prefix(domain))
        return std::nullopt;
    bool plain = true;
    bool forbidden = false;
    // Stops at the first byte that makes the domain other than plain, leaving `out` empty. (The
    // size handed to the lambda can be more than the size asked for.)
    out.resize_and_overwrite(domain.size(), [&](char* data, std::size_t) -> std::size_t {
        for (std::size_t i = 0; i < domain.size(); ++i) {
            const auto c = static_cast<unsigned char>(domain[i]);
            const std::uint8_t bits = kLabelBytes[c] & (kByteUpper | kByteForbidden | kByteEnd);
            data[i] = static_cast<char>(c);
            if (bits == 0)
                continue;
            if ((bits & kByteEnd) != 0) {
                if (c >= 0x80 || starts_with_punycode_prefix(domain.substr(i + 1))) {
                    plain = false;
                    return 0;
                }
                continue;
            }
            data[i] = lowered(c, bits);
            forbidden = forbidden || (bits & kByteForbidden) != 0;
        }
        return domain.size();
    });
    if (!plain)
        return std::nullopt;
    return forbidden;
}

}  // namespace

// https://url.spec.whatwg.org/#concept-domain-to-ascii
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
    std::string result;
    if (const auto forbidden = lower_plain_domain(domain, result)) {
        // For ASCII without Punycode labels UTS #46 processing is only lower-casing.
        if (result.empty())
            return invalid_domain();
        if (*forbidden)
            return forbidden_code_point();
        return result;
    }
    // Label by label: most labels need no ICU (ASCII ones, and short ones of common letters),
    // and the others go to it in runs of neighbouring labels.
    // Room for labels that grow in Punycode ("\xC3\xBC." becomes "xn--tda.").
    DomainOutput out(3 * domain.size() + kDirectLabelRoom);
    IcuPieces pieces(out);
    bool forbidden = false;
    std::size_t run_begin = std::string_view::npos;
    std::size_t run_end = 0;
    const DirectCodePoints& direct = direct_code_points();
    for (std::size_t start = 0;;) {
        const std::size_t mark = out.size();
        const LabelsWritten written = write_labels(domain, start, direct, out);
        forbidden |= written.forbidden;
        if (run_begin != std::string_view::npos && out.size() > mark) {
            // The labels before them that go to ICU come first.
            const std::string labels(out.written(mark, out.size()));
            out.truncate(mark);
            if (run_begin > 0)
                out.push_back('.');
            pieces.convert(domain.substr(run_begin, run_end - run_begin));
            run_begin = std::string_view::npos;
            out.append(labels);
        }
        if (written.icu_begin == std::string_view::npos)
            break;
        if (run_begin == std::string_view::npos)
            run_begin = written.icu_begin;
        run_end = written.icu_end;
        if (run_end == domain.size())
            break;
        start = run_end + 1;
    }
    if (run_begin != std::string_view::npos) {
        if (run_begin > 0)
            out.push_back('.');
        pieces.convert(domain.substr(run_begin, run_end - run_begin));
    }
    if (!pieces.empty() && (forbidden || !all_labels_pass_bidi_rule(domain))) {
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
    if (!pieces.valid() || out.size() == 0)
        return invalid_domain();
    if (forbidden || pieces.has_forbidden_code_point())
        return forbidden_code_point();
    return std::move(out).take();
}

}  // namespace yelt::url
