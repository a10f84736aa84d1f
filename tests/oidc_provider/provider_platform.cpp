/*
 * Builds each HTTPS client in layers: the ordinary client inside a SignInHostClient given the
 * provider's port, inside a recorder. A request meets the recorder first, where the test's hook
 * may rewrite its form, and the form is stored with the answer on the way back. The recorders of
 * one platform share its hook and its list of exchanges, both under one mutex.
 */
#include "provider_platform.hpp"

#include "common/form_urlencoded.hpp"
#include "sign_in_host_client.hpp"

namespace yelt::oidc::testing {

namespace {

// The first grant_type field decides, so a refresh (grant_type=refresh_token) or a body without
// the field passes the hook by.
bool is_code_exchange(const FormFields& form) {
    for (const auto& [name, value] : form) {
        if (name == "grant_type") {
            return value == "authorization_code";
        }
    }
    return false;
}

}  // namespace

class ProviderPlatform::RecordingClient final : public HttpsClient {
  public:
    RecordingClient(ProviderPlatform& platform, std::unique_ptr<HttpsClient> inner)
        : platform_(platform), inner_(std::move(inner)) {}

    std::expected<HttpsResponse, HttpsFailure> send(const HttpsRequest& request) override {
        HttpsRequest sent = request;
        TokenExchange exchange{url::parse_form_urlencoded(request.body), 0, {}};
        {
            // The hook runs with this lock held, so it must not call back into the platform: the
            // mutex is not recursive. The lock ends before the request goes out, so a slow answer
            // blocks no reader.
            std::lock_guard lock(platform_.mutex_);
            if (platform_.tamper_ && is_code_exchange(exchange.form)) {
                platform_.tamper_(exchange.form);
                sent.body = url::serialize_form_urlencoded(exchange.form);
            }
        }
        auto answer = inner_->send(sent);
        if (answer) {
            exchange.status = answer->status;
            exchange.body = answer->body.value_or("");
        }
        std::lock_guard lock(platform_.mutex_);
        // The form is kept as it was sent, after any change; a request without an answer keeps
        // status 0 and an empty body.
        platform_.exchanges_.push_back(std::move(exchange));
        return answer;
    }

  private:
    ProviderPlatform& platform_;
    std::unique_ptr<HttpsClient> inner_;
};

ProviderPlatform::ProviderPlatform(std::uint16_t provider_port, std::string ca_file,
                                   std::string member)
    : port_(provider_port),
      ca_file_(ca_file),
      browser_(provider_port, ca_file, std::move(member)) {}

std::vector<TokenExchange> ProviderPlatform::token_exchanges() const {
    std::lock_guard lock(mutex_);
    return exchanges_;
}

void ProviderPlatform::tamper_with_code_exchange(std::function<void(FormFields&)> change) {
    std::lock_guard lock(mutex_);
    tamper_ = std::move(change);
}

std::expected<std::unique_ptr<HttpsClient>, std::string> ProviderPlatform::https_client(
    const HttpsClientOptions& options) {
    HttpsClientOptions used = options;
    used.ca_file = ca_file_;
    auto inner = make_https_client(used);
    if (!inner) {
        return std::unexpected(inner.error());
    }
    return std::make_unique<RecordingClient>(
        *this, std::make_unique<SignInHostClient>(std::move(*inner), port_));
}

}  // namespace yelt::oidc::testing
