#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace yelt::window {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request to one of the application's custom URI schemes.
struct SchemeRequest {
    std::string method = "GET";
    std::string uri;
    HeaderList headers;
    std::vector<std::uint8_t> body;
    std::string webview_label;
};

struct SchemeResponse {
    int status = 200;
    HeaderList headers;
    std::vector<std::uint8_t> body;
};

// Answers one scheme request, once. A responder dropped without answering answers 500 with an
// empty body, so the web view never waits for ever.
class SchemeResponder {
  public:
    using Deliver = std::function<void(SchemeResponse)>;
    explicit SchemeResponder(Deliver deliver) : deliver_(std::move(deliver)) {}
    SchemeResponder(SchemeResponder&&) noexcept = default;
    SchemeResponder& operator=(SchemeResponder&&) noexcept = default;
    ~SchemeResponder() {
        if (deliver_) {
            respond(SchemeResponse{500, {}, {}});
        }
    }

    void respond(SchemeResponse response) {
        if (auto deliver = std::exchange(deliver_, nullptr)) {
            deliver(std::move(response));
        }
    }

  private:
    Deliver deliver_;
};

class AppHandle;
using SchemeHandler = std::function<void(const AppHandle&, SchemeRequest, SchemeResponder)>;

}  // namespace yelt::window
