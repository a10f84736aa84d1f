/*
 * Parses a string into a Url with a state machine that reads the input byte by byte or in runs,
 * from scheme to fragment. Parser::parse prepares the input and runs the machine on a new Url;
 * parse_component runs it on an existing one from a given state, as a setter. Parser::run writes
 * into url_ as it goes, so a failed run leaves it half filled and parse returns the error instead.
 * Collected text is a slice of the input, which must outlive the run. The path is one string built
 * in place, and path_segments_ has to match it, since the shortening and drive letter rules rely
 * on that count.
 */
#include "common/url_parser.hpp"

#include <charconv>

#include "common/percent_encoding.hpp"
#include "common/url_chars.hpp"
#include "common/url_errors.hpp"
#include "common/url_host.hpp"

namespace yelt::url {
namespace {

// Lies outside 0 to 255, so the end of input cannot be mistaken for a byte and the states can test
// for it like a character.
constexpr int kEof = -1;

ParseError error(std::string_view reason) {
    return ParseError{reason};
}

bool is_scheme_code_point(int c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view text) {
    // Both "C:" and "C|" pass; end_segment turns the second form into the first.
    return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
           (text[1] == ':' || text[1] == '|');
}

// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view text) {
    return is_windows_drive_letter(text) && text[1] == ':';
}

// Folding ASCII case is enough to match "%2E" with "%2e". The sizes are compared first, so one
// index is valid for both strings.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view s) {
    // The path keeps its percent-encoding, so an escaped dot has to be recognised as it is
    // written, in either case.
    return s == "." || iequals(s, "%2e");
}

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Only a segment of one to six bytes that starts with "." or "%" can be a dot segment.
bool may_be_dot_segment(std::string_view s) {
    // The empty test must come first because s[0] is read after it. Callers use this as a cheap
    // filter before the string comparisons; "%2e%2e" sets the limit of six.
    return !s.empty() && s.size() <= 6 && (s[0] == '.' || s[0] == '%');
}

// Where the runs of each collecting state end, for non-special [0] and special [1] URLs, and
// what the path, query and opaque path states escape on the way.
// Indexed [special][host stop found]: until it has found where the host's first run would end,
// the authority's run stops there too, so that the host state need not read the host again.
constexpr ScanTable kAuthorityRun[2][2] = {
    {scan_table(EncodeSet::C0Control, "@/?#:[]"), scan_table(EncodeSet::C0Control, "@/?#")},
    {scan_table(EncodeSet::C0Control, "@/?#\\:[]"), scan_table(EncodeSet::C0Control, "@/?#\\")}};
// Indexed [special][inside brackets]: inside brackets a ":" ends nothing.
constexpr ScanTable kHostRun[2][2] = {
    {scan_table(EncodeSet::C0Control, ":/?#[]"), scan_table(EncodeSet::C0Control, "/?#[]")},
    {scan_table(EncodeSet::C0Control, ":/?#[]\\"), scan_table(EncodeSet::C0Control, "/?#[]\\")}};
// Indexed [special][setter]: a setter's path does not end at "?" or "#".
constexpr ScanTable kPathRun[2][2] = {
    {scan_table(EncodeSet::Path, "/?#"), scan_table(EncodeSet::Path, "/")},
    {scan_table(EncodeSet::Path, "/\\?#"), scan_table(EncodeSet::Path, "/\\")}};
// The space is a stop byte so that the opaque path state gets to look at what follows each one.
constexpr ScanTable kOpaquePathRun = scan_table(EncodeSet::C0Control, "?# ");
// Indexed [special][setter]: a setter's query does not end at "#".
constexpr ScanTable kQueryRun[2][2] = {
    {scan_table(EncodeSet::Query, "#"), scan_table(EncodeSet::Query)},
    {scan_table(EncodeSet::SpecialQuery, "#"), scan_table(EncodeSet::SpecialQuery)}};
constexpr ScanTable kFragmentRun = scan_table(EncodeSet::Fragment);

}  // namespace

// Holds a view, a pointer and a reference, so the input, the base and the Url must outlive the
// parser. special_ starts from the scheme that url already has: a setter depends on this, while
// parse begins with no scheme and gets the value from set_scheme.
Parser::Parser(std::string_view input, const Url* base, Url& url,
               std::optional<ParserState> state_override)
    : input_(input),
      size_(static_cast<std::ptrdiff_t>(input.size())),
      base_(base),
      url_(url),
      override_(state_override),
      special_(is_special_scheme(url.scheme_)) {}

std::expected<Url, ParseError> Parser::parse(std::string_view input, const Url* base) {
    // Declared out here because `prepared` may point into it, and the parser reads that view until
    // run returns.
    std::string storage;
    const std::string_view prepared = prepare_input(input, true, storage);
    // A default-constructed Url has no scheme and cannot serve as a base.
    if (base != nullptr && base->scheme_.empty())
        base = nullptr;
    // The URL is built where it is returned from: no move of its parts on the way out.
    std::expected<Url, ParseError> result = Url{};
    // The parser writes straight into the Url inside `result`. Assigning the error below destroys
    // that Url, so it has to wait until run has returned.
    Parser parser(prepared, base, *result, std::nullopt);
    if (const auto failure = parser.run())
        result = std::unexpected(*failure);
    return result;
}

// Nothing is trimmed, so spaces at either end belong to the component. There is no base, so
// `state` must not lead to one that reads base_ untested, such as Relative. To start in Query or
// Fragment, the caller must first put a string in that optional, because those states dereference
// it.
void Parser::parse_component(Url& url, std::string_view input, ParserState state) {
    std::string storage;
    const std::string_view prepared = prepare_input(input, false, storage);
    Parser parser(prepared, nullptr, url, state);
    // With these start states the parser cannot fail.
    (void)parser.run();
}

// Text and count are reset together: with a count left above 0, shorten_path would look for a "/"
// that is no longer there.
void Parser::clear_path(Url& url) {
    url.path_.clear();
    url.path_segments_ = 0;
}

// special_ caches a property of the scheme and selects the run tables and separators, so a change
// of scheme during a run has to go through here.
void Parser::set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = is_special_scheme(url_.scheme_);
}

// The text is appended as it stands, so it must already be escaped. An empty segment adds just
// "/", which is how a path gets its trailing slash.
void Parser::append_segment(std::string_view segment) {
    url_.path_.push_back('/');
    url_.path_.append(segment);
    ++url_.path_segments_;
}

// The result points into url.path_ and is empty when there is no segment. For "/C:/a" the search
// from index 1 finds the "/" at 3, so substr(1, 2) gives "C:".
std::string_view Parser::first_segment(const Url& url) const {
    if (url.opaque_path_ || url.path_segments_ == 0)
        return {};
    const std::string_view path = url.path_;
    const std::size_t end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
void Parser::shorten_path() {
    // With no segments left nothing happens, so ".." cannot climb above the root. Otherwise the
    // last segment goes together with its "/": "/a/b" becomes "/a" and the count falls from 2 to
    // 1.
    if (url_.path_segments_ == 0)
        return;
    if (url_.scheme_ == "file" && url_.path_segments_ == 1 &&
        is_normalized_windows_drive_letter(first_segment(url_))) {
        return;
    }
    url_.path_.erase(url_.path_.rfind('/'));
    --url_.path_segments_;
}

// Closes the segment at the end of path_ whose "/" is at `start`: it is either dropped as a dot
// segment or counted. `segment` is a view into path_, so it must not be read after the path has
// been resized.
void Parser::end_segment(std::size_t start, bool more_follow) {
    const std::string_view segment = std::string_view(url_.path_).substr(start + 1);
    const bool may_be_dots = may_be_dot_segment(segment);
    if (may_be_dots && is_double_dot_segment(segment)) {
        url_.path_.resize(start);
        shorten_path();
        // A dot segment at the end leaves a trailing slash: "/a/b/.." is cut to "/a/b", shortened
        // to "/a" and becomes "/a/". When more follows, the next segment brings its own "/".
        if (!more_follow)
            append_segment("");
    } else if (may_be_dots && is_single_dot_segment(segment)) {
        url_.path_.resize(start);
        if (!more_follow)
            append_segment("");
    } else {
        // Only the first segment of a file URL can be a drive, so the count is tested before it
        // goes up. The "/" is at `start` and the letter at start + 1, so start + 2 is the ":" or
        // "|", and "/C|" becomes "/C:".
        if (url_.path_segments_ == 0 && is_windows_drive_letter(segment) && url_.scheme_ == "file")
            url_.path_[start + 2] = ':';
        ++url_.path_segments_;
    }
}

// Copies segments in batches while they need no escaping and end in "/". On entry path_ must end
// in the "/" that opens the segment at `from`, and it ends in "/" again on return. The result is
// the start of the first segment not taken, or `from` if there was none. A segment with no "/"
// after it is left to the caller, because a dot segment there needs a trailing slash.
std::size_t Parser::take_plain_segments(std::size_t from, const ScanTable& run) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(input_.data());
    const std::size_t size = input_.size();
    const bool file = url_.scheme_ == "file";
    // The input from `batch` to `at` is a run of plain segments not yet appended; the last of
    // them starts at `batch_last` (npos when there is none), so that a ".." after it only drops
    // it from the run.
    std::size_t batch = from;
    std::size_t batch_last = std::string::npos;
    std::size_t at = from;
    while (true) {
        // A nonzero entry marks a byte that ends the run or needs escaping. Unless it is "/", the
        // whole segment is left to the caller, as with a "\\" in a special URL.
        std::size_t end = at;
        while (end < size && run.bits[bytes[end]] == 0) ++end;
        if (end == size || bytes[end] != '/')
            break;
        const std::string_view segment = input_.substr(at, end - at);
        const bool dots = may_be_dot_segment(segment) && is_double_dot_segment(segment);
        // For "a/b/../c/d", `batch` is 0 and `batch_last` 2 at the "..", so only "a/" is appended
        // and the count falls from 2 to 1. The batch restarts at 7 and "c/" follows, which gives
        // "/a/c/" and returns 9. shorten_path is not needed, since a drive letter that comes first
        // in a file URL is never batched.
        if (dots && batch_last != std::string::npos) {
            url_.path_.append(input_.data() + batch, batch_last - batch);
            --url_.path_segments_;
            batch = end + 1;
            batch_last = std::string::npos;
        } else if (dots || (may_be_dot_segment(segment) && is_single_dot_segment(segment))) {
            // The path so far ends in the "/" that opened this segment.
            url_.path_.append(input_.data() + batch, at - batch);
            // The segment to drop is already in path_. Its closing "/" is taken off because
            // shorten_path cuts at the last "/", and is put back afterwards: "/a/" turns into
            // "/a", then "", then "/". A path of just "/" comes out unchanged.
            if (dots) {
                url_.path_.pop_back();
                shorten_path();
                url_.path_.push_back('/');
            }
            batch = end + 1;
            batch_last = std::string::npos;
        } else if (file && url_.path_segments_ == 0 && is_windows_drive_letter(segment)) {
            break;  // rewritten by end_segment
        } else {
            // Counted now but appended later, so path_segments_ runs ahead of path_ while a batch
            // is open. The batch must be written out before shorten_path is called.
            ++url_.path_segments_;
            batch_last = at;
        }
        at = end + 1;
    }
    // `at` is the start of the segment that ended the loop, so nothing of that segment is copied.
    url_.path_.append(input_.data() + batch, at - batch);
    return at;
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool Parser::starts_with_windows_drive_letter(std::ptrdiff_t from) const {
    // The drive letter must be a whole segment or the end of the input: "C:" and "C|/x" pass,
    // "C:x" does not.
    if (from < 0 || size_ - from < 2)
        return false;
    const std::string_view rest = input_.substr(static_cast<std::size_t>(from));
    if (!is_windows_drive_letter(rest.substr(0, 2)))
        return false;
    if (rest.size() == 2)
        return true;
    const char third = rest[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Kind and text are set together and only on success, so a host that fails to parse leaves the
// earlier values in place.
std::optional<ParseError> Parser::set_host_from(std::string_view buffer) {
    auto host = parse_host(buffer, !special_);
    if (!host)
        return std::move(host.error());
    url_.host_kind_ = host->kind;
    url_.host_ = std::move(host->serialized);
    return std::nullopt;
}

// https://url.spec.whatwg.org/#concept-basic-url-parser
std::optional<ParseError> Parser::run() {
    ParserState state = override_.value_or(ParserState::SchemeStart);
    // What a state has collected is always a run of the input itself: [buffer_start, p). A
    // negative start is an empty buffer.
    std::ptrdiff_t buffer_start = -1;
    // The path segment being written, in place at the end of the path: the position of its "/",
    // or npos between segments.
    std::size_t segment_start = std::string::npos;
    // A Windows drive letter that the file host state found, to begin the first segment.
    std::string_view drive_letter;
    bool at_sign_seen = false;
    // In the authority state, the first ":", "[" or "]" since the last "@"; in the host state,
    // where its first run ends, as the authority state found it.
    std::ptrdiff_t host_stop = -1;
    bool inside_brackets = false;
    // Set at the first ":" found before an "@". From then on further credentials go to the
    // password, colons included.
    bool password_token_seen = false;

    const auto remaining_starts = [&](std::ptrdiff_t p, char next) {
        return at(p + 1) == static_cast<unsigned char>(next);
    };
    const auto slice = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        return input_.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    };
    // The collected buffer at `p`, emptied.
    const auto take_buffer = [&](std::ptrdiff_t p) {
        const std::string_view buffer =
            buffer_start < 0 ? std::string_view() : slice(buffer_start, p);
        // The view stays valid after this, because it points into the input and not into a
        // separate buffer.
        buffer_start = -1;
        return buffer;
    };
    // Only the first call after the buffer was emptied has an effect, so a state may call this for
    // each byte or run.
    const auto collect = [&](std::ptrdiff_t p) {
        if (buffer_start < 0)
            buffer_start = p;
    };
    const auto position = [](std::size_t at) {
        return static_cast<std::ptrdiff_t>(at);
    };
    const auto from = [](std::ptrdiff_t p) {
        return static_cast<std::size_t>(p);
    };

    // A state that does not consume its byte does --p, and the ++p here then shows the same byte
    // to the next state. This is why p is signed and may be -1 for a moment.
    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = at(p);
        switch (state) {
            // https://url.spec.whatwg.org/#scheme-start-state
            case ParserState::SchemeStart:
                if (is_ascii_alpha(c)) {
                    collect(p);
                    state = ParserState::Scheme;
                } else {
                    state = ParserState::NoScheme;
                    --p;
                }
                break;

            // https://url.spec.whatwg.org/#scheme-state
            case ParserState::Scheme:
                if (is_scheme_code_point(c)) {
                    // Collected, with the rest of the scheme's run.
                    while (is_scheme_code_point(at(p + 1))) ++p;
                } else if (c == ':') {
                    std::string scheme(take_buffer(p));
                    // Lower-cased before it is stored, because the comparisons with "file" and
                    // with the scheme of the base are exact.
                    for (char& letter : scheme) letter = ascii_lower(letter);
                    set_scheme(std::move(scheme));
                    // Tested ahead of special_, so that a file URL goes through its own states and
                    // not the authority states.
                    if (url_.scheme_ == "file") {
                        state = ParserState::File;
                    } else if (special_ && base_ != nullptr && base_->scheme_ == url_.scheme_) {
                        state = ParserState::SpecialRelativeOrAuthority;
                    } else if (special_) {
                        state = ParserState::SpecialAuthoritySlashes;
                    } else if (remaining_starts(p, '/')) {
                        state = ParserState::PathOrAuthority;
                        ++p;
                    } else {
                        url_.opaque_path_ = true;
                        state = ParserState::OpaquePath;
                    }
                } else {
                    // There is no scheme after all, as in "a/b:c", where the "/" comes before any
                    // ":". The collected text is forgotten, and p = -1 makes the next turn start
                    // at the first byte again.
                    buffer_start = -1;
                    state = ParserState::NoScheme;
                    p = -1;
                }
                break;

            // https://url.spec.whatwg.org/#no-scheme-state
            case ParserState::NoScheme:
                if (base_ == nullptr)
                    return error(errors::kMissingScheme);
                // An opaque path has no segments to resolve against, so such a base accepts
                // nothing but a new fragment.
                if (base_->opaque_path_ && c != '#')
                    return error(errors::kOpaqueBase);
                if (base_->opaque_path_ && c == '#') {
                    set_scheme(base_->scheme_);
                    url_.path_ = base_->path_;
                    url_.opaque_path_ = true;
                    url_.query_ = base_->query_;
                    url_.fragment_ = std::string();
                    state = ParserState::Fragment;
                } else if (base_->scheme_ != "file") {
                    state = ParserState::Relative;
                    --p;
                } else {
                    state = ParserState::File;
                    --p;
                }
                break;

            // https://url.spec.whatwg.org/#special-relative-or-authority-state
            case ParserState::SpecialRelativeOrAuthority:
                // When the base has the same special scheme, "http:a" is resolved against it, and
                // only "//" begins a new authority.
                if (c == '/' && remaining_starts(p, '/')) {
                    state = ParserState::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = ParserState::Relative;
                    --p;
                }
                break;

            // https://url.spec.whatwg.org/#path-or-authority-state
            case ParserState::PathOrAuthority:
                if (c == '/') {
                    state = ParserState::Authority;
                } else {
                    state = ParserState::Path;
                    --p;
                }
                break;

            // https://url.spec.whatwg.org/#relative-state
            case ParserState::Relative:
                // base_ is not null here: NoScheme returns an error without a base, and
                // SpecialRelativeOrAuthority is entered only with one.
                set_scheme(base_->scheme_);
                if (c == '/' || (special_ && c == '\\')) {
                    state = ParserState::RelativeSlash;
                } else {
                    url_.username_ = base_->username_;
                    url_.password_ = base_->password_;
                    url_.host_ = base_->host_;
                    url_.host_kind_ = base_->host_kind_;
                    url_.port_ = base_->port_;
                    url_.path_ = base_->path_;
                    url_.path_segments_ = base_->path_segments_;
                    url_.query_ = base_->query_;
                    if (c == '?') {
                        url_.query_ = std::string();
                        state = ParserState::Query;
                    } else if (c == '#') {
                        url_.fragment_ = std::string();
                        state = ParserState::Fragment;
                    } else if (c != kEof) {
                        // The new path replaces the last segment of the base: for "/a/b" and the
                        // input "c", shorten_path leaves "/a" and the path state adds "/c". The
                        // query of the base goes with its old path. An empty reference skips this
                        // and keeps both.
                        url_.query_.reset();
                        shorten_path();
                        state = ParserState::Path;
                        --p;
                    }
                }
                break;

            // https://url.spec.whatwg.org/#relative-slash-state
            case ParserState::RelativeSlash:
                if (special_ && (c == '/' || c == '\\')) {
                    state = ParserState::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = ParserState::Authority;
                } else {
                    // A single slash keeps the authority of the base but nothing of its path, so
                    // url_.path_ is still empty when the path state begins.
                    url_.username_ = base_->username_;
                    url_.password_ = base_->password_;
                    url_.host_ = base_->host_;
                    url_.host_kind_ = base_->host_kind_;
                    url_.port_ = base_->port_;
                    state = ParserState::Path;
                    --p;
                }
                break;

            // https://url.spec.whatwg.org/#special-authority-slashes-state
            case ParserState::SpecialAuthoritySlashes:
                state = ParserState::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remaining_starts(p, '/')) {
                    ++p;
                } else {
                    --p;
                }
                break;

            // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
            case ParserState::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = ParserState::Authority;
                    --p;
                }
                break;

            // https://url.spec.whatwg.org/#authority-state
            case ParserState::Authority:
                // What was collected turns out to be credentials. For "a@b@h" the first "@" makes
                // the user name "a"; at the second, "%40" and then "b" are added, giving "a%40b".
                if (c == '@') {
                    // An earlier "@" belongs to the user name or password.
                    if (at_sign_seen) {
                        (password_token_seen ? url_.password_ : url_.username_).append("%40");
                    }
                    at_sign_seen = true;
                    std::string_view buffer = take_buffer(p);
                    if (!password_token_seen) {
                        // Only the first ":" separates, so "u:p:q@" has the password "p:q".
                        // Without a colon, substr(0, npos) takes the whole buffer as user name and
                        // nothing is left for the password.
                        const std::size_t colon = buffer.find(':');
                        percent_encode_append(url_.username_, buffer.substr(0, colon),
                                              EncodeSet::Userinfo);
                        if (colon == std::string_view::npos) {
                            buffer = {};
                        } else {
                            password_token_seen = true;
                            buffer.remove_prefix(colon + 1);
                        }
                    }
                    percent_encode_append(url_.password_, buffer, EncodeSet::Userinfo);
                    // A stop found before this "@" lay in the credentials and says nothing about
                    // the host.
                    host_stop = -1;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special_ && c == '\\')) {
                    const std::ptrdiff_t start = buffer_start < 0 ? p : buffer_start;
                    if (at_sign_seen && start == p)
                        return error(errors::kInvalidCredentials);
                    if (host_stop < 0)
                        host_stop = p;
                    buffer_start = -1;
                    p = start - 1;
                    state = ParserState::Host;
                } else {
                    // Only the first such byte is recorded. After that the table without ":" and
                    // brackets is used, so one search can run on through the port or an address in
                    // brackets.
                    if (host_stop < 0 && (c == ':' || c == '[' || c == ']'))
                        host_stop = p;
                    collect(p);
                    p = position(find_stop(input_, from(p + 1),
                                           kAuthorityRun[special_][host_stop >= 0])) -
                        1;
                }
                break;

            // https://url.spec.whatwg.org/#host-state
            case ParserState::Host:
                if (c == ':' && !inside_brackets) {
                    const std::string_view buffer = take_buffer(p);
                    // A port without a host fails for any scheme, unlike the empty host accepted
                    // below.
                    if (buffer.empty())
                        return error(errors::kMissingHost);
                    if (auto failure = set_host_from(buffer))
                        return failure;
                    state = ParserState::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special_ && c == '\\')) {
                    const std::string_view buffer = take_buffer(p);
                    --p;
                    if (special_ && buffer.empty())
                        return error(errors::kMissingHost);
                    if (buffer.empty()) {
                        url_.host_ = std::string();
                        url_.host_kind_ = Url::HostKind::Empty;
                    } else if (auto failure = set_host_from(buffer)) {
                        return failure;
                    }
                    state = ParserState::PathStart;
                } else {
                    // The flag changes before the table is chosen, so the run after "[" already
                    // passes over colons. For "[::1]:80" the authority state stopped at the "["
                    // itself, so host_stop is not above p and the end of the run is searched for,
                    // up to the "]".
                    if (c == '[')
                        inside_brackets = true;
                    if (c == ']')
                        inside_brackets = false;
                    collect(p);
                    // The first run ends where the authority state found it would.
                    p = (host_stop > p ? host_stop
                                       : position(find_stop(input_, from(p + 1),
                                                            kHostRun[special_][inside_brackets]))) -
                        1;
                    // The stored position covers the first run only; later runs are searched for.
                    host_stop = -1;
                }
                break;

            // https://url.spec.whatwg.org/#port-state
            case ParserState::Port:
                if (is_ascii_digit(c)) {
                    collect(p);
                    while (is_ascii_digit(at(p + 1))) ++p;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special_ && c == '\\')) {
                    const std::string_view buffer = take_buffer(p);
                    if (!buffer.empty()) {
                        // Leading zeros go before the length is tested, so "00080" counts as "80",
                        // and all zeros give port 0. With five digits at most the value cannot
                        // exceed 99999, which fits in `value`, and the later test rejects what is
                        // above 65535.
                        const std::size_t first = buffer.find_first_not_of('0');
                        const std::string_view digits = first == std::string_view::npos
                                                            ? std::string_view("0")
                                                            : buffer.substr(first);
                        if (digits.size() > 5)
                            return error(errors::kInvalidPort);
                        unsigned value = 0;
                        std::from_chars(digits.data(), digits.data() + digits.size(), value);
                        if (value > 65535)
                            return error(errors::kInvalidPort);
                        const auto port = static_cast<std::uint16_t>(value);
                        if (default_port(url_.scheme_) == port) {
                            url_.port_.reset();
                        } else {
                            url_.port_ = port;
                        }
                    }
                    state = ParserState::PathStart;
                    --p;
                } else {
                    return error(errors::kInvalidPort);
                }
                break;

            // https://url.spec.whatwg.org/#file-state
            case ParserState::File:
                set_scheme("file");
                url_.host_ = std::string();
                url_.host_kind_ = Url::HostKind::Empty;
                if (c == '/' || c == '\\') {
                    state = ParserState::FileSlash;
                } else if (base_ != nullptr && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    url_.host_kind_ = base_->host_kind_;
                    url_.path_ = base_->path_;
                    url_.path_segments_ = base_->path_segments_;
                    url_.query_ = base_->query_;
                    if (c == '?') {
                        url_.query_ = std::string();
                        state = ParserState::Query;
                    } else if (c == '#') {
                        url_.fragment_ = std::string();
                        state = ParserState::Fragment;
                    } else if (c != kEof) {
                        url_.query_.reset();
                        // A drive letter in the input replaces the whole base path: against
                        // "/C:/a", "file:D:/x" gives "/D:/x", while "x" only replaces the last
                        // segment and gives "/C:/x".
                        if (!starts_with_windows_drive_letter(p)) {
                            shorten_path();
                        } else {
                            clear_path(url_);
                        }
                        state = ParserState::Path;
                        --p;
                    }
                } else {
                    state = ParserState::Path;
                    --p;
                }
                break;

            // https://url.spec.whatwg.org/#file-slash-state
            case ParserState::FileSlash:
                if (c == '/' || c == '\\') {
                    state = ParserState::FileHost;
                } else {
                    if (base_ != nullptr && base_->scheme_ == "file") {
                        url_.host_ = base_->host_;
                        url_.host_kind_ = base_->host_kind_;
                        // A path from the root stays on the drive of the base: for "/b" against
                        // "/C:/a", "C:" is appended first and the path state adds "/b", giving
                        // "/C:/b". An input with its own drive letter does not take over the old
                        // one.
                        if (!starts_with_windows_drive_letter(p) &&
                            is_normalized_windows_drive_letter(first_segment(*base_))) {
                            append_segment(first_segment(*base_));
                        }
                    }
                    state = ParserState::Path;
                    --p;
                }
                break;

            // https://url.spec.whatwg.org/#file-host-state
            case ParserState::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    const std::string_view buffer = take_buffer(p);
                    --p;
                    if (!override_ && is_windows_drive_letter(buffer)) {
                        // The buffer is kept: it becomes the first path segment.
                        drive_letter = buffer;
                        state = ParserState::Path;
                    } else if (buffer.empty()) {
                        url_.host_ = std::string();
                        url_.host_kind_ = Url::HostKind::Empty;
                        state = ParserState::PathStart;
                    } else {
                        if (auto failure = set_host_from(buffer))
                            return failure;
                        // Compared after parsing, so any spelling that parse_host turns into
                        // "localhost" is also stored as an empty host.
                        if (url_.host_ == "localhost") {
                            url_.host_ = std::string();
                            url_.host_kind_ = Url::HostKind::Empty;
                        }
                        state = ParserState::PathStart;
                    }
                } else {
                    collect(p);
                }
                break;

            // https://url.spec.whatwg.org/#path-start-state
            case ParserState::PathStart:
                if (special_) {
                    state = ParserState::Path;
                    if (c != '/' && c != '\\')
                        --p;
                } else if (!override_ && c == '?') {
                    url_.query_ = std::string();
                    state = ParserState::Query;
                } else if (!override_ && c == '#') {
                    url_.fragment_ = std::string();
                    state = ParserState::Fragment;
                } else if (c != kEof) {
                    state = ParserState::Path;
                    if (c != '/')
                        --p;
                } else if (override_ && !url_.host_) {
                    // A setter given an empty path on a URL without a host leaves one empty
                    // segment, "/". With a host the path stays empty.
                    append_segment("");
                }
                break;

            // https://url.spec.whatwg.org/#path-state
            case ParserState::Path: {
                // The segments follow one another here without a return to the state switch.
                const ScanTable& run = kPathRun[special_][override_.has_value()];
                // Each segment is opened, copied or escaped up to a stop byte, and closed. `next`
                // must be the byte at p, so it is read again whenever p moves.
                for (int next = c;;) {
                    if (segment_start == std::string::npos) {
                        segment_start = url_.path_.size();
                        url_.path_.push_back('/');
                        if (!drive_letter.empty()) {
                            url_.path_.append(drive_letter);
                            drive_letter = {};
                        } else if (const std::size_t taken = take_plain_segments(from(p), run);
                                   taken > from(p)) {
                            // The bulk copy may have added or removed segments, so the earlier
                            // position no longer holds. The path now ends in the "/" of the
                            // segment still open.
                            segment_start = url_.path_.size() - 1;
                            p = position(taken);
                            next = at(p);
                        }
                    }
                    const bool slash = next == '/' || (special_ && next == '\\');
                    // This condition and the stop bytes of `run` have to agree. If a byte passed
                    // here but stopped percent_encode_until at once, p would not move and the loop
                    // would not end.
                    if (next != kEof && !slash && (override_ || (next != '?' && next != '#'))) {
                        p = position(percent_encode_until(url_.path_, input_, from(p), run));
                        next = at(p);
                        continue;
                    }
                    // After a slash another segment is opened even at the end of the input, so
                    // "/a/" has two segments, "a" and an empty one.
                    end_segment(segment_start, slash);
                    segment_start = std::string::npos;
                    if (slash) {
                        next = at(++p);
                        continue;
                    }
                    if (next == '?') {
                        url_.query_ = std::string();
                        state = ParserState::Query;
                    } else if (next == '#') {
                        url_.fragment_ = std::string();
                        state = ParserState::Fragment;
                    }
                    break;
                }
                break;
            }

            // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
            case ParserState::OpaquePath:
                if (c == '?') {
                    url_.query_ = std::string();
                    state = ParserState::Query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state = ParserState::Fragment;
                } else if (c == ' ') {
                    // A space just before the query or fragment is escaped so that the path
                    // does not end in a space once those are removed.
                    if (remaining_starts(p, '?') || remaining_starts(p, '#')) {
                        // In "x:a  #f" the first space is followed by another and stays, while the
                        // second comes right before the "#", so the path is "a %20".
                        url_.path_.append("%20");
                    } else {
                        url_.path_.push_back(' ');
                    }
                } else if (c != kEof) {
                    // The result is the position where the run ended. One is taken off because the
                    // loop adds it back, so the stop byte gets its own turn.
                    p = position(
                            percent_encode_until(url_.path_, input_, from(p), kOpaquePathRun)) -
                        1;
                }
                break;

            // https://url.spec.whatwg.org/#query-state
            case ParserState::Query:
                if (c == '#' && !override_) {
                    url_.fragment_ = std::string();
                    state = ParserState::Fragment;
                } else if (c != kEof) {
                    // The states that lead here store an empty string in query_ first, so it can
                    // be dereferenced, and a bare "?" gives an empty query instead of none.
                    const ScanTable& run = kQueryRun[special_][override_.has_value()];
                    p = position(percent_encode_until(*url_.query_, input_, from(p), run)) - 1;
                }
                break;

            // https://url.spec.whatwg.org/#fragment-state
            case ParserState::Fragment:
                if (c != kEof) {
                    // No byte ends a fragment, not even a second "#", so one call takes the rest
                    // of the input.
                    p = position(
                            percent_encode_until(*url_.fragment_, input_, from(p), kFragmentRun)) -
                        1;
                }
                break;
        }
        // Tested after the state has run, so the state reached at the end of input still gets its
        // turn with kEof. One that stepped back is below size_ again, which gives the next state a
        // turn at the end too.
        if (p >= size_)
            break;
    }
    return std::nullopt;
}

}  // namespace yelt::url
