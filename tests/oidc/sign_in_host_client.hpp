#pragma once

// An HTTPS client for tests that sends every request for the Microsoft sign-in host to a test
// server on 127.0.0.1 instead, keeping the path and query.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/https_client.hpp"

namespace yelt::oidc::testing {

inline constexpr std::string_view sign_in_origin = "https://login.microsoftonline.com";
inline constexpr std::string_view sign_in_host = "login.microsoftonline.com";

class SignInHostClient final : public HttpsClient {
  public:
    SignInHostClient(std::unique_ptr<HttpsClient> inner, std::uint16_t port)
        : inner_(std::move(inner)), port_(port) {}
    std::expected<HttpsResponse, HttpsFailure> send(const HttpsRequest& request) override {
        HttpsRequest moved = request;
        if (moved.url.starts_with(sign_in_origin)) {
            moved.url = "https://127.0.0.1:" + std::to_string(port_) +
                        moved.url.substr(sign_in_origin.size());
        }
        return inner_->send(moved);
    }

  private:
    std::unique_ptr<HttpsClient> inner_;
    std::uint16_t port_;
};

}  // namespace yelt::oidc::testing
