#pragma once

// URLs as web browsers read them: the basic URL parser of the WHATWG URL Standard, with and
// without a base URL, and its serializer. A parsed `Url` is always in normalised form: scheme
// and domain in lower case, IP addresses in their canonical text, no default port, dot segments
// resolved and every component percent-encoded as the Standard asks.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace yelt::url {

class Url {
  public:
    enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

    std::string href() const;         // the serialization
    std::string protocol() const;     // "https:"
    std::string_view scheme() const;  // "https"
    std::string username() const;
    std::string password() const;
    std::string host() const;      // serialized host, with ":port" when a port is present
    std::string hostname() const;  // serialized host ("[::1]" for IPv6), "" when none
    std::string port() const;      // "" when absent; a scheme's default port is absent
    std::optional<std::uint16_t> port_number() const;
    std::string pathname() const;
    std::string search() const;  // "?" and the query, "" when the query is absent or empty
    std::string hash() const;    // "#" and the fragment, "" when absent or empty
    std::optional<std::string> query() const;     // without "?"
    std::optional<std::string> fragment() const;  // without "#"

    bool has_host() const;
    bool has_credentials() const;  // a non-empty user name or password
    bool is_special() const;       // http, https, ws, wss, ftp or file
    bool has_opaque_path() const;  // "mailto:x", "data:..." and the like
    std::string origin() const;    // serialized origin, "null" for opaque origins
    HostKind host_kind() const;

    // Setters in the manner of the URL API's: the input is parsed as that component and
    // percent-encoded as needed. set_pathname does nothing on a URL with an opaque path; an
    // empty input removes the query or fragment.
    void set_pathname(std::string_view input);
    void set_search(std::string_view input);
    void set_hash(std::string_view input);

    friend bool operator==(const Url&, const Url&) = default;

  private:
    friend class Parser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;  // serialized
    HostKind host_kind_ = HostKind::None;
    std::optional<std::uint16_t> port_;
    // A list path is kept serialized: each segment preceded by "/"; an empty list is "".
    // An opaque path is kept as its text.
    std::string path_;
    std::size_t path_segments_ = 0;
    bool opaque_path_ = false;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Why an input is not a URL. The reason is one of the fixed texts of the URL code, which live
// as long as the program, so a failure costs no allocation.
struct ParseError {
    constexpr explicit ParseError(std::string_view fixed_reason) : reason(fixed_reason) {}
    // A reason made at run time would not outlive the error that points at it.
    ParseError(const std::string&) = delete;
    std::string_view reason;
};

// Parses `input` as an absolute URL, or relative to `base` when one is given.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme; none for file and for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace yelt::url
