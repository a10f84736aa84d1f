// The blocking HTTPS client on libcurl.

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "common/https_client.hpp"

namespace yelt {

namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// libcurl's global setup must come before its other calls. It runs once even when threads race
// here, and its result is kept, so a failed setup is not tried again.
bool curl_ready() {
    static std::once_flag once;
    static CURLcode result = CURLE_FAILED_INIT;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result == CURLE_OK;
}

// What one transfer collected.
struct Transfer {
    std::size_t max_body_bytes = 0;
    std::vector<HttpHeader> headers;
    std::string body;
    bool body_too_long = false;
};

// libcurl calls this for each header line, the status line and the closing blank line included,
// with text that is not null-terminated. Returning any other count than it was given would end the
// transfer. Lines without a colon are skipped, and repeated headers stay separate entries.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.headers.clear();  // a new answer (after 100 Continue, or a proxy's CONNECT)
        return line.size();
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        // Blanks and the line ending around the value are dropped: "X-A:  b \r\n" gives the name
        // "X-A" and the value "b".
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                  value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        transfer.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    auto bytes = size * count;
    // The check comes before the append, so the body never grows past the limit: with a limit of
    // 10 and 8 bytes held, 2 more fit and 3 end the transfer. The flag lets send tell this stop
    // from other errors.
    if (transfer.body.size() + bytes > transfer.max_body_bytes) {
        transfer.body_too_long = true;
        return 0;  // ends the transfer
    }
    transfer.body.append(data, bytes);
    return bytes;
}

// Each send creates and frees its own curl handle, so requests share nothing but the options, and
// no connection is kept for the next one.
class CurlHttpsClient final : public HttpsClient {
  public:
    explicit CurlHttpsClient(HttpsClientOptions options) : options_(std::move(options)) {}

    // Blocks until the transfer ends. Any answer with a status counts as a success, error statuses
    // included; a failure means that no usable status arrived.
    std::expected<HttpsResponse, HttpsFailure> send(const HttpsRequest& request) override {
        Easy easy(curl_easy_init());
        if (!easy) {
            return std::unexpected(HttpsFailure{false, "the HTTPS client could not start"});
        }
        HeaderList headers;
        for (const auto& header : request.headers) {
            auto line = header.name + ": " + header.value;
            // On failure curl returns null and the old list still belongs to headers. On success
            // the result includes the old nodes, usually under the same head, so ownership is
            // released before the reset, which would otherwise free them.
            auto* grown = curl_slist_append(headers.get(), line.c_str());
            if (!grown) {
                return std::unexpected(HttpsFailure{false, "out of memory"});
            }
            (void)headers.release();
            headers.reset(grown);
        }
        Transfer transfer;
        transfer.max_body_bytes = options_.max_body_bytes;
        CURL* e = easy.get();
        curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, options_.https_only ? "https" : "http,https");
        // A redirect is handed to the caller as the answer, with its headers.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
        // several threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
        // Stops early when the server announces a body over the limit; on_body counts the bytes
        // where no length is announced.
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(options_.max_body_bytes));
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options_.ca_file.empty()) {
            curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
        }
        // libcurl keeps only pointers to the header list, the transfer and the request body, so
        // all three must outlive the perform call.
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
        if (request.method == HttpMethod::Post) {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            // With the size given, a body that contains zero bytes is sent whole instead of ending
            // at the first one.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.c_str());
        } else {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        }

        auto code = curl_easy_perform(e);
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        // The status stays 0 when no answer came, and the upper bound keeps the narrowing cast
        // below lossless. A timeout after the status arrived is not a failure here: it returns a
        // response without a body.
        if (status <= 0 || status > 999) {
            return std::unexpected(
                HttpsFailure{code == CURLE_OPERATION_TIMEDOUT, curl_easy_strerror(code)});
        }
        // An answer arrived; a body that was too long or could not be read is no body.
        HttpsResponse response{static_cast<std::uint16_t>(status), std::move(transfer.headers),
                               std::nullopt};
        response.body_too_long = transfer.body_too_long || code == CURLE_FILESIZE_EXCEEDED;
        // An empty body that was read in full becomes an empty string, which differs from no body.
        if (code == CURLE_OK && !response.body_too_long) {
            response.body = std::move(transfer.body);
        }
        return response;
    }

  private:
    HttpsClientOptions options_;
};

}  // namespace

// The client keeps its own copy of the options, so the caller's need not outlive this call.
std::expected<std::unique_ptr<HttpsClient>, std::string> make_https_client(
    const HttpsClientOptions& options) {
    if (!curl_ready()) {
        return std::unexpected(std::string("the HTTPS library could not start"));
    }
    return std::make_unique<CurlHttpsClient>(options);
}

}  // namespace yelt
