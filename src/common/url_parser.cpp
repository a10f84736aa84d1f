#include "common/url_parser.hpp"

#include <charconv>

#include "common/percent_encoding.hpp"
#include "common/url_chars.hpp"
#include "common/url_errors.hpp"
#include "common/url_host.hpp"

namespace yelt::url {
namespace {

constexpr int kEof = -1;

ParseError error(std::string_view reason) {
    return ParseError{std::string(reason)};
}

bool is_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
           (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
    return is_windows_drive_letter(text) && text[1] == ':';
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

bool is_single_dot_segment(std::string_view s) {
    return s == "." || iequals(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool is_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::string_view prepare_input(std::string_view input, bool trim, std::string& storage) {
    if (trim) {
        while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
            input.remove_prefix(1);
        }
        while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
            input.remove_suffix(1);
        }
    }
    bool has_tab_or_newline = false;
    for (const char c : input) {
        if (is_tab_or_newline(c)) {
            has_tab_or_newline = true;
            break;
        }
    }
    const bool valid = is_valid_utf8(input);
    if (!has_tab_or_newline && valid)
        return input;
    std::string cleaned;
    cleaned.reserve(input.size());
    for (const char c : input) {
        if (!is_tab_or_newline(c))
            cleaned.push_back(c);
    }
    storage = valid ? std::move(cleaned) : repair_utf8(cleaned);
    return storage;
}

Parser::Parser(std::string_view input, const Url* base, Url& url,
               std::optional<ParserState> state_override)
    : input_(input),
      size_(static_cast<std::ptrdiff_t>(input.size())),
      base_(base),
      url_(url),
      override_(state_override),
      special_(is_special_scheme(url.scheme_)) {}

Expected<Url, ParseError> Parser::parse(std::string_view input, const Url* base) {
    std::string storage;
    const std::string_view prepared = prepare_input(input, true, storage);
    Url url;
    // A default-constructed Url has no scheme and cannot serve as a base.
    if (base != nullptr && base->scheme_.empty())
        base = nullptr;
    Parser parser(prepared, base, url, std::nullopt);
    if (auto failure = parser.run())
        return make_unexpected(std::move(*failure));
    return url;
}

void Parser::parse_component(Url& url, std::string_view input, ParserState state) {
    std::string storage;
    const std::string_view prepared = prepare_input(input, false, storage);
    Parser parser(prepared, nullptr, url, state);
    // With these start states the parser cannot fail.
    (void)parser.run();
}

void Parser::clear_path(Url& url) {
    url.path_.clear();
    url.path_segments_ = 0;
}

void Parser::set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = is_special_scheme(url_.scheme_);
}

void Parser::append_segment(std::string_view segment) {
    url_.path_.push_back('/');
    url_.path_.append(segment);
    ++url_.path_segments_;
}

std::string_view Parser::first_segment(const Url& url) const {
    if (url.opaque_path_ || url.path_segments_ == 0)
        return {};
    const std::string_view path = url.path_;
    const std::size_t end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

void Parser::shorten_path() {
    if (url_.path_segments_ == 0)
        return;
    if (url_.scheme_ == "file" && url_.path_segments_ == 1 &&
        is_normalized_windows_drive_letter(first_segment(url_))) {
        return;
    }
    url_.path_.erase(url_.path_.rfind('/'));
    --url_.path_segments_;
}

bool Parser::starts_with_windows_drive_letter(std::ptrdiff_t from) const {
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

std::optional<ParseError> Parser::set_host_from(std::string_view buffer) {
    auto host = parse_host(buffer, !special_);
    if (!host)
        return std::move(host.error());
    url_.host_kind_ = host->kind;
    url_.host_ = std::move(host->serialized);
    return std::nullopt;
}

std::optional<ParseError> Parser::run() {
    ParserState state = override_.value_or(ParserState::SchemeStart);
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;

    const auto remaining_starts = [&](std::ptrdiff_t p, std::string_view text) {
        if (p + 1 > size_)
            return false;
        return input_.substr(static_cast<std::size_t>(p + 1)).starts_with(text);
    };
    // Runs of bytes that a state only collects are taken in one step: the position of the
    // first byte at or after `from` that is one of `stops`, or the end of the input.
    const auto run_end = [&](std::ptrdiff_t from, std::string_view stops) {
        const std::size_t found = input_.find_first_of(stops, static_cast<std::size_t>(from));
        return found == std::string_view::npos ? size_ : static_cast<std::ptrdiff_t>(found);
    };
    const auto slice = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        return input_.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    };

    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = at(p);
        switch (state) {
            case ParserState::SchemeStart:
                if (is_ascii_alpha(c)) {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                    state = ParserState::Scheme;
                } else {
                    state = ParserState::NoScheme;
                    --p;
                }
                break;

            case ParserState::Scheme:
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                } else if (c == ':') {
                    set_scheme(std::move(buffer));
                    buffer.clear();
                    if (url_.scheme_ == "file") {
                        state = ParserState::File;
                    } else if (special_ && base_ != nullptr && base_->scheme_ == url_.scheme_) {
                        state = ParserState::SpecialRelativeOrAuthority;
                    } else if (special_) {
                        state = ParserState::SpecialAuthoritySlashes;
                    } else if (remaining_starts(p, "/")) {
                        state = ParserState::PathOrAuthority;
                        ++p;
                    } else {
                        url_.opaque_path_ = true;
                        state = ParserState::OpaquePath;
                    }
                } else {
                    buffer.clear();
                    state = ParserState::NoScheme;
                    p = -1;
                }
                break;

            case ParserState::NoScheme:
                if (base_ == nullptr)
                    return error(errors::kMissingScheme);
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

            case ParserState::SpecialRelativeOrAuthority:
                if (c == '/' && remaining_starts(p, "/")) {
                    state = ParserState::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = ParserState::Relative;
                    --p;
                }
                break;

            case ParserState::PathOrAuthority:
                if (c == '/') {
                    state = ParserState::Authority;
                } else {
                    state = ParserState::Path;
                    --p;
                }
                break;

            case ParserState::Relative:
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
                        url_.query_.reset();
                        shorten_path();
                        state = ParserState::Path;
                        --p;
                    }
                }
                break;

            case ParserState::RelativeSlash:
                if (special_ && (c == '/' || c == '\\')) {
                    state = ParserState::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = ParserState::Authority;
                } else {
                    url_.username_ = base_->username_;
                    url_.password_ = base_->password_;
                    url_.host_ = base_->host_;
                    url_.host_kind_ = base_->host_kind_;
                    url_.port_ = base_->port_;
                    state = ParserState::Path;
                    --p;
                }
                break;

            case ParserState::SpecialAuthoritySlashes:
                state = ParserState::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remaining_starts(p, "/")) {
                    ++p;
                } else {
                    --p;
                }
                break;

            case ParserState::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = ParserState::Authority;
                    --p;
                }
                break;

            case ParserState::Authority:
                if (c == '@') {
                    // An earlier "@" belongs to the user name or password.
                    if (at_sign_seen) {
                        (password_token_seen ? url_.password_ : url_.username_).append("%40");
                    }
                    at_sign_seen = true;
                    for (const char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode_append(password_token_seen ? url_.password_ : url_.username_,
                                              std::string_view(&b, 1), EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special_ && c == '\\')) {
                    if (at_sign_seen && buffer.empty())
                        return error(errors::kInvalidCredentials);
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = ParserState::Host;
                } else {
                    const std::ptrdiff_t end = run_end(p, special_ ? "@/?#\\" : "@/?#");
                    buffer.append(slice(p, end));
                    p = end - 1;
                }
                break;

            case ParserState::Host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty())
                        return error(errors::kMissingHost);
                    if (auto failure = set_host_from(buffer))
                        return failure;
                    buffer.clear();
                    state = ParserState::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special_ && c == '\\')) {
                    --p;
                    if (special_ && buffer.empty())
                        return error(errors::kMissingHost);
                    if (buffer.empty()) {
                        url_.host_ = std::string();
                        url_.host_kind_ = Url::HostKind::Empty;
                    } else if (auto failure = set_host_from(buffer)) {
                        return failure;
                    }
                    buffer.clear();
                    state = ParserState::PathStart;
                } else {
                    if (c == '[')
                        inside_brackets = true;
                    if (c == ']')
                        inside_brackets = false;
                    buffer.push_back(static_cast<char>(c));
                    const std::ptrdiff_t end = run_end(p + 1, special_ ? ":/?#[]\\" : ":/?#[]");
                    buffer.append(slice(p + 1, end));
                    p = end - 1;
                }
                break;

            case ParserState::Port:
                if (is_ascii_digit(c)) {
                    buffer.push_back(static_cast<char>(c));
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special_ && c == '\\')) {
                    if (!buffer.empty()) {
                        const std::size_t first = buffer.find_first_not_of('0');
                        const std::string_view digits =
                            first == std::string::npos ? std::string_view("0")
                                                       : std::string_view(buffer).substr(first);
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
                        buffer.clear();
                    }
                    state = ParserState::PathStart;
                    --p;
                } else {
                    return error(errors::kInvalidPort);
                }
                break;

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

            case ParserState::FileSlash:
                if (c == '/' || c == '\\') {
                    state = ParserState::FileHost;
                } else {
                    if (base_ != nullptr && base_->scheme_ == "file") {
                        url_.host_ = base_->host_;
                        url_.host_kind_ = base_->host_kind_;
                        if (!starts_with_windows_drive_letter(p) &&
                            is_normalized_windows_drive_letter(first_segment(*base_))) {
                            append_segment(first_segment(*base_));
                        }
                    }
                    state = ParserState::Path;
                    --p;
                }
                break;

            case ParserState::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (!override_ && is_windows_drive_letter(buffer)) {
                        // The buffer is kept: it becomes the first path segment.
                        state = ParserState::Path;
                    } else if (buffer.empty()) {
                        url_.host_ = std::string();
                        url_.host_kind_ = Url::HostKind::Empty;
                        state = ParserState::PathStart;
                    } else {
                        if (auto failure = set_host_from(buffer))
                            return failure;
                        if (url_.host_ == "localhost") {
                            url_.host_ = std::string();
                            url_.host_kind_ = Url::HostKind::Empty;
                        }
                        buffer.clear();
                        state = ParserState::PathStart;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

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
                    append_segment("");
                }
                break;

            case ParserState::Path: {
                const bool slash = c == '/' || (special_ && c == '\\');
                if (c == kEof || slash || (!override_ && (c == '?' || c == '#'))) {
                    if (is_double_dot_segment(buffer)) {
                        shorten_path();
                        if (!slash)
                            append_segment("");
                    } else if (is_single_dot_segment(buffer)) {
                        if (!slash)
                            append_segment("");
                    } else {
                        if (url_.scheme_ == "file" && url_.path_segments_ == 0 &&
                            is_windows_drive_letter(buffer)) {
                            buffer[1] = ':';
                        }
                        append_segment(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url_.query_ = std::string();
                        state = ParserState::Query;
                    } else if (c == '#') {
                        url_.fragment_ = std::string();
                        state = ParserState::Fragment;
                    }
                } else {
                    static constexpr std::string_view kStops[2][2] = {{"/?#", "/"},
                                                                      {"/\\?#", "/\\"}};
                    const std::ptrdiff_t end =
                        run_end(p, kStops[special_ ? 1 : 0][override_ ? 1 : 0]);
                    percent_encode_append(buffer, slice(p, end), EncodeSet::Path);
                    p = end - 1;
                }
                break;
            }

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
                    if (remaining_starts(p, "?") || remaining_starts(p, "#")) {
                        url_.path_.append("%20");
                    } else {
                        url_.path_.push_back(' ');
                    }
                } else if (c != kEof) {
                    const std::ptrdiff_t end = run_end(p, "?# ");
                    percent_encode_append(url_.path_, slice(p, end), EncodeSet::C0Control);
                    p = end - 1;
                }
                break;

            case ParserState::Query:
                if (c == '#' && !override_) {
                    url_.fragment_ = std::string();
                    state = ParserState::Fragment;
                } else if (c != kEof) {
                    const std::ptrdiff_t end = override_ ? size_ : run_end(p, "#");
                    percent_encode_append(*url_.query_, slice(p, end),
                                          special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
                    p = end - 1;
                }
                break;

            case ParserState::Fragment:
                if (c != kEof) {
                    percent_encode_append(*url_.fragment_, slice(p, size_), EncodeSet::Fragment);
                    p = size_ - 1;
                }
                break;
        }
        if (p >= size_)
            break;
    }
    return std::nullopt;
}

}  // namespace yelt::url
