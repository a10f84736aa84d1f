/*
 * Serializes a parsed URL, answers questions about its components and replaces its path, query or
 * fragment. Parsing and the setters go through Parser, which fills the same fields that the
 * getters read. Components are stored without their delimiters, which are put back on output. An
 * absent query or fragment differs from an empty one: href still writes the "?" or "#" of an empty
 * one, while search and hash return an empty text for both.
 */
#include "common/url.hpp"

#include "common/url_parser.hpp"

namespace yelt::url {

// https://url.spec.whatwg.org/#special-scheme
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// https://url.spec.whatwg.org/#default-port
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
    return Parser::parse(input, base);
}

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::href() const {
    std::string out;
    // The extra 16 bytes cover the delimiters and the port: ":", "//", ":", "@", ":65535", "?" and
    // "#" come to 13.
    out.reserve(scheme_.size() + username_.size() + password_.size() + (host_ ? host_->size() : 0) +
                path_.size() + (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0) +
                16);
    out.append(scheme_);
    out.push_back(':');
    if (host_) {
        out.append("//");
        // A password without a user name is written as ":password@", so the colon depends on the
        // password alone.
        if (has_credentials()) {
            out.append(username_);
            if (!password_.empty()) {
                out.push_back(':');
                out.append(password_);
            }
            out.push_back('@');
        }
        out.append(*host_);
        if (port_) {
            out.push_back(':');
            out.append(std::to_string(*port_));
        }
    } else if (!opaque_path_ && path_segments_ > 1 && path_.starts_with("//")) {
        // Without this the first, empty, segment would read back as the start of a host.
        out.append("/.");
    }
    out.append(path_);
    if (query_) {
        out.push_back('?');
        out.append(*query_);
    }
    if (fragment_) {
        out.push_back('#');
        out.append(*fragment_);
    }
    return out;
}

std::string Url::protocol() const {
    return scheme_ + ":";
}
std::string_view Url::scheme() const {
    return scheme_;
}
std::string Url::username() const {
    return username_;
}
std::string Url::password() const {
    return password_;
}

std::string Url::host() const {
    if (!host_)
        return {};
    if (!port_)
        return *host_;
    return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const {
    return host_.value_or(std::string());
}
std::string Url::port() const {
    return port_ ? std::to_string(*port_) : std::string();
}
std::optional<std::uint16_t> Url::port_number() const {
    return port_;
}
std::string Url::pathname() const {
    return path_;
}

std::string Url::search() const {
    if (!query_ || query_->empty())
        return {};
    return "?" + *query_;
}

std::string Url::hash() const {
    if (!fragment_ || fragment_->empty())
        return {};
    return "#" + *fragment_;
}

std::optional<std::string> Url::query() const {
    return query_;
}
std::optional<std::string> Url::fragment() const {
    return fragment_;
}
bool Url::has_host() const {
    return host_.has_value();
}
bool Url::has_credentials() const {
    return !username_.empty() || !password_.empty();
}
bool Url::is_special() const {
    return is_special_scheme(scheme_);
}
bool Url::has_opaque_path() const {
    return opaque_path_;
}
Url::HostKind Url::host_kind() const {
    return host_kind_;
}

// https://url.spec.whatwg.org/#concept-url-origin
std::string Url::origin() const {
    if (scheme_ == "blob") {
        // A blob URL has the origin of the http(s) URL it wraps.
        auto inner = parse(pathname());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
            return inner->origin();
        }
        return "null";
    }
    // The file scheme is left out although it is special, so its origin is "null".
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
        scheme_ == "ftp") {
        return scheme_ + "://" + host();
    }
    return "null";
}

// https://url.spec.whatwg.org/#dom-url-pathname
void Url::set_pathname(std::string_view input) {
    if (opaque_path_)
        return;
    // The old path is emptied first, so that the PathStart state builds the new one from nothing.
    Parser::clear_path(*this);
    Parser::parse_component(*this, input, ParserState::PathStart);
}

// https://url.spec.whatwg.org/#dom-url-search
void Url::set_search(std::string_view input) {
    // Only a wholly empty input removes the query. A lone "?" passes this test and leaves a query
    // that is present but empty.
    if (input.empty()) {
        query_.reset();
        return;
    }
    if (input.front() == '?')
        input.remove_prefix(1);
    // Assigning an empty string drops the old query and makes the field present before the parser
    // works on it.
    query_ = std::string();
    Parser::parse_component(*this, input, ParserState::Query);
}

// https://url.spec.whatwg.org/#dom-url-hash
void Url::set_hash(std::string_view input) {
    if (input.empty()) {
        fragment_.reset();
        return;
    }
    if (input.front() == '#')
        input.remove_prefix(1);
    // As in set_search, the fragment is made present and empty before it is parsed, so a lone "#"
    // leaves an empty fragment.
    fragment_ = std::string();
    Parser::parse_component(*this, input, ParserState::Fragment);
}

}  // namespace yelt::url
