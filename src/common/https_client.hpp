#pragma once

// A blocking HTTPS client behind a small interface: one request, one answer. Redirects are never
// followed (a 3xx is an answer like any other), every send has one overall time limit, and answer
// bodies are read only up to a limit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yelt {

enum class HttpMethod { Get, Post };

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpsRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;  // sent with POST only
};

struct HttpsResponse {
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;  // as received, names in their original case
    // None when the answer announced or sent more than the body limit, or its body could not be
    // read to the end.
    std::optional<std::string> body;
    // Set when the body is none because the answer announced or sent more than the limit (and
    // not because it could not be read).
    bool body_too_long = false;
};

// No HTTP answer arrived: the connection, TLS or the time limit failed, or the URL was refused.
struct HttpsFailure {
    bool timed_out = false;
    std::string detail;  // for logs: never holds request headers or bodies
};

struct HttpsClientOptions {
    std::chrono::milliseconds timeout{20'000};  // connection, request and answer together
    std::size_t max_body_bytes = 64 * 1024;
    bool https_only = true;  // refuse every URL whose scheme is not https
    std::string ca_file;     // trusted roots in PEM; empty: the system's roots
};

class HttpsClient {
  public:
    virtual ~HttpsClient() = default;
    virtual std::expected<HttpsResponse, HttpsFailure> send(const HttpsRequest& request) = 0;
};

// The libcurl client: system roots unless `ca_file` names others, the usual proxy variables
// (https_proxy, no_proxy, ...), no redirects, no cookies. A failure text when it cannot be set up.
std::expected<std::unique_ptr<HttpsClient>, std::string> make_https_client(
    const HttpsClientOptions& options);

// The first header of that name (compared without regard to ASCII case), none when absent.
std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers,
                                            std::string_view name);

}  // namespace yelt
