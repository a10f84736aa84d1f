#pragma once

// The state machine of the basic URL parser. Internal to the URL code: url::parse and the
// Url setters are its callers.

#include <optional>
#include <string>
#include <string_view>

#include "common/percent_encoding.hpp"
#include "common/url.hpp"

namespace yelt::url {

enum class ParserState {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

class Parser {
  public:
    static std::expected<Url, ParseError> parse(std::string_view input, const Url* base);

    // Parses `input` into `url` starting in `state` (PathStart, Query or Fragment) as a setter
    // of the URL API does: the component ends only at the end of the input.
    static void parse_component(Url& url, std::string_view input, ParserState state);

    // Path helpers shared with the Url setters.
    static void clear_path(Url& url);

  private:
    Parser(std::string_view input, const Url* base, Url& url,
           std::optional<ParserState> state_override);

    std::optional<ParseError> run();

    bool special() const { return special_; }
    void set_scheme(std::string scheme);
    void append_segment(std::string_view segment);
    void shorten_path();
    // Ends the segment whose "/" is at `start` in the path and which runs to the path's end. A
    // dot segment is taken back again; when no segment follows (`more_follow` false) it leaves
    // an empty last segment. Any other segment is counted.
    void end_segment(std::size_t start, bool more_follow);
    // With a new segment open and empty at the end of the path: takes the segments from `from`
    // on that each end in "/" and need no escaping, in runs of one append, and the dot segments
    // among them. Returns where they end; the path then ends in the "/" of a new empty segment.
    std::size_t take_plain_segments(std::size_t from, const ScanTable& run);
    std::string_view first_segment(const Url& url) const;
    bool starts_with_windows_drive_letter(std::ptrdiff_t from) const;
    std::optional<ParseError> set_host_from(std::string_view buffer);

    int at(std::ptrdiff_t i) const {
        return (i >= 0 && i < size_)
                   ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
                   : -1;
    }

    std::string_view input_;
    std::ptrdiff_t size_;
    const Url* base_;
    Url& url_;
    std::optional<ParserState> override_;
    bool special_ = false;
};

// The input of the parser with tabs and newlines removed, leading and trailing C0 controls and
// spaces removed when `trim` is set, and invalid UTF-8 repaired. Returns `input` itself (in
// `storage` only when a change was needed).
std::string_view prepare_input(std::string_view input, bool trim, std::string& storage);

}  // namespace yelt::url
