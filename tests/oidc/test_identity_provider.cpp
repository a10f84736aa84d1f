/*
 * Plays the outside world of a sign-in so that tests can run it on one machine. TestPlatform hands
 * out the vault, a scripted browser and HTTPS clients; the browser answers an authorisation
 * address by calling the loopback redirect, and the clients lead token requests to a local TLS
 * server. That server records each form and replies from a queue set by the test. Server thread,
 * browser visits and test thread share state under a mutex per object, and the destructors join
 * the threads before that state goes away.
 */
#include "test_identity_provider.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>

#include "account_storage/vault_entries.hpp"
#include "common/form_urlencoded.hpp"
#include "common/json.hpp"
#include "common/url.hpp"
#include "loopback_client.hpp"
#include "sign_in_host_client.hpp"
#include "support/background_server.hpp"
#include "test_tls.hpp"

namespace yelt::oidc::testing {

namespace {

constexpr std::string_view token_path = "/contoso/oauth2/v2.0/token";

}  // namespace

// A missing name and an empty value look the same here; field_count tells them apart.
std::string field(const FormPairs& pairs, std::string_view name) {
    for (const auto& [key, value] : pairs) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

std::size_t field_count(const FormPairs& pairs, std::string_view name) {
    std::size_t count = 0;
    for (const auto& pair : pairs) {
        count += pair.first == name ? 1 : 0;
    }
    return count;
}

account_storage::NativeOidcConfig test_config() {
    return {"https://login.microsoftonline.com/contoso", "client-1", "User.Read"};
}

std::string token_body(const std::string& access_token, long long expires_in,
                       const std::string& refresh_token) {
    Json body = {
        {"token_type", "Bearer"}, {"access_token", access_token}, {"expires_in", expires_in}};
    // An empty argument leaves the key out altogether, which is how a test plays a provider that
    // issues no refresh token.
    if (!refresh_token.empty()) {
        body["refresh_token"] = refresh_token;
    }
    return body.dump();
}

// The mutex guards answers and requests, which the handler touches on server threads while the
// test sets or reads them.
struct TestIdentityProvider::Server {
    Server(const test_tls::TestCertificates& certificates)
        : http(certificates.server_cert_file.c_str(), certificates.server_key_file.c_str()) {}
    httplib::SSLServer http;
    mutable std::mutex mutex;
    std::deque<TokenAnswer> answers;
    std::vector<FormPairs> requests;
};

TestIdentityProvider::TestIdentityProvider() {
    const auto certificates = test_tls::make_test_certificates(dir_.path());
    ca_file_ = certificates.ca_file.string();
    server_ = std::make_unique<Server>(certificates);
    // The handler keeps a raw pointer to the heap object that server_ owns. It stays valid because
    // the destructor stops the server and joins its thread first.
    auto* server = server_.get();
    server_->http.Post(std::string(token_path), [server](const httplib::Request& request,
                                                         httplib::Response& response) {
        TokenAnswer answer;
        {
            // Held only to record the form and pick an answer. The callback and the delay below
            // run unlocked, so a callback may itself call token_requests or answer_with, and a
            // slow answer does not hold up another request.
            std::lock_guard lock(server->mutex);
            server->requests.push_back(url::parse_form_urlencoded(request.body));
            if (!server->answers.empty()) {
                answer = server->answers.front();
                // The last answer stays in the queue: with A and B queued, three requests get A,
                // B, B. An empty queue leaves the default answer, status 500.
                if (server->answers.size() > 1) {
                    server->answers.pop_front();
                }
            }
        }
        if (answer.while_answering) {
            answer.while_answering();
        }
        std::this_thread::sleep_for(answer.delay);
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) {
            response.set_header(name, value);
        }
        if (answer.chunked) {
            response.set_chunked_content_provider(
                "application/json", [body = answer.body, pause = answer.body_delay](
                                        std::size_t, httplib::DataSink& sink) {
                    // Integer division puts the odd byte in the second half: a body of 5 bytes
                    // goes out as 2, then 3. One call sends it all, and done() ends the response.
                    const std::size_t half = body.size() / 2;
                    sink.write(body.data(), half);
                    std::this_thread::sleep_for(pause);
                    sink.write(body.data() + half, body.size() - half);
                    sink.done();
                    return true;
                });
        } else {
            response.set_content(answer.body, "application/json");
        }
    });
    // Binding comes before the thread starts, so port_ is known and connections can be made once
    // the constructor returns.
    port_ = static_cast<std::uint16_t>(server_->http.bind_to_any_port("127.0.0.1"));
    thread_ = test_support::serve_in_background(server_->http);
}

TestIdentityProvider::~TestIdentityProvider() {
    // Stopping lets the serving thread finish; without it the join would wait forever.
    server_->http.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TestIdentityProvider::answer_with(std::vector<TokenAnswer> answers) {
    std::lock_guard lock(server_->mutex);
    // Replaces whatever was still queued, but keeps the forms recorded so far.
    server_->answers.assign(answers.begin(), answers.end());
}

std::vector<FormPairs> TestIdentityProvider::token_requests() const {
    std::lock_guard lock(server_->mutex);
    return server_->requests;
}

NoFreeDescriptors::NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    // The minimum never raises a limit that is already lower, and 256 keeps the number of
    // duplicates small.
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &low);
    // Each call duplicates descriptor 0 onto the lowest free number, until none is left under the
    // limit and the call fails. Descriptor 0 must be open, or the first call fails and nothing is
    // taken.
    for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) {
        taken_.push_back(fd);
    }
}

NoFreeDescriptors::~NoFreeDescriptors() {
    for (int fd : taken_) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved_);
}

FormPairs authorization_parameters(std::string_view address) {
    // An address that does not parse or has no query gives an empty list, so a later field()
    // lookup yields an empty string.
    auto parsed = url::parse(address);
    if (!parsed || !parsed->query()) {
        return {};
    }
    return url::parse_form_urlencoded(*parsed->query());
}

BrowserScript comes_back_with_code(std::string code) {
    return {[code](const FormPairs& authorization) -> std::optional<std::string> {
        return url::serialize_form_urlencoded(
            {{"code", code}, {"state", field(authorization, "state")}});
    }};
}

BrowserScript stays_away() {
    return {[](const FormPairs&) -> std::optional<std::string> {
        return std::nullopt;
    }};
}

PlayingBrowser::~PlayingBrowser() {
    std::vector<std::thread> visits;
    {
        // The threads are moved out under the lock but joined without it: each visit needs the
        // mutex to store its page, so joining while holding it would deadlock.
        std::lock_guard lock(mutex_);
        visits.swap(visits_);
    }
    for (auto& visit : visits) {
        visit.join();
    }
}

void PlayingBrowser::set_script(BrowserScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

std::expected<void, std::string> PlayingBrowser::open(std::string_view url) {
    // Held while the script runs, so a script must not call back into this browser's locking
    // methods, such as opened() or set_script().
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so a launch that fails still counts for opened() and
    // wait_for_opens().
    opened_.emplace_back(url);
    changed_.notify_all();
    if (fails_) {
        return std::unexpected(std::string("no browser is installed"));
    }
    const auto parameters = authorization_parameters(url);
    const auto query = script_.callback_query(parameters);
    if (!query) {
        return {};
    }
    const auto redirect = url::parse(field(parameters, "redirect_uri"));
    // Falls back to port 0 when the redirect address is missing, malformed or without a port.
    const auto port = redirect ? redirect->port_number().value_or(0) : 0;
    const std::string request =
        "GET /?" + *query + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n";
    // The visit has its own thread, so open() returns without waiting for the callback page. It
    // captures port and request by value because both locals are gone by then.
    visits_.emplace_back([this, port, request] {
        const auto answer = round_trip(port, request);
        std::lock_guard lock(mutex_);
        pages_.push_back(status_line(answer));
        changed_.notify_all();
    });
    return {};
}

std::vector<std::string> PlayingBrowser::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<std::string> PlayingBrowser::pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
}

bool PlayingBrowser::wait_for_opens(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // The count is a total since construction, so opens that came before this call satisfy it at
    // once.
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return opened_.size() >= count; });
}

TestPlatform::TestPlatform(const TestIdentityProvider& provider, BrowserScript script)
    : port_(provider.port()), ca_file_(provider.ca_file()), browser_(std::move(script)) {}

std::vector<HttpsClientOptions> TestPlatform::client_options() const {
    std::lock_guard lock(mutex_);
    return options_;
}

std::expected<std::unique_ptr<HttpsClient>, std::string> TestPlatform::https_client(
    const HttpsClientOptions& options) {
    HttpsClientOptions used = options;
    {
        std::lock_guard lock(mutex_);
        // Stores the options as the caller asked for them, before the timeout and authority file
        // are changed in the copy, and also when the build is then made to fail.
        options_.push_back(options);
        if (client_fails_) {
            return std::unexpected(std::string("no TLS library"));
        }
        if (cut_timeout_) {
            used.timeout = *cut_timeout_;
        }
    }
    used.ca_file = ca_file_;
    auto inner = make_https_client(used);
    if (!inner) {
        return std::unexpected(inner.error());
    }
    // The wrapper redirects by address prefix, so sign-in code keeps using the real host name
    // while the connection goes to the test server's port.
    return std::make_unique<SignInHostClient>(std::move(*inner), port_);
}

// The context is built from temp and guards, which therefore have to stay declared before it. The
// platform is held by reference and must outlive the fixture.
ContextFixture::ContextFixture(TestPlatform& platform, std::string bundle_id)
    : context{
          account_storage::StorageContext{bundle_id, temp.path() / "data" / bundle_id,
                                          platform.vault()},
          guards,
          platform.browser(),
          [&platform](const HttpsClientOptions& options) { return platform.https_client(options); },
          {}} {}

std::optional<std::string> stored_refresh_token(test_support::MemoryVault& vault,
                                                const account_storage::NativeOidcConfig& config) {
    // Opens the entry under the same name as store_refresh_token, so each sees the other's token.
    // An entry that cannot be opened and a read without a value both come back as no token.
    auto entry = account_storage::open_oidc_account_entry(vault, config, "io.yelt.desktop.oidc");
    if (!entry) {
        return std::nullopt;
    }
    auto value = entry->read();
    return value ? std::optional(*value) : std::nullopt;
}

void store_refresh_token(test_support::MemoryVault& vault,
                         const account_storage::NativeOidcConfig& config, std::string_view token) {
    auto entry = account_storage::open_oidc_account_entry(vault, config, "io.yelt.desktop.oidc");
    if (entry) {
        (void)entry->write(token);
    }
}

}  // namespace yelt::oidc::testing
