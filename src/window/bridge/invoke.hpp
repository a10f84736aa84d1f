#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json_fwd.hpp"

namespace yelt::window {

// Where the calling page came from: the application's own pages are local; anything loaded from
// an outside address is remote.
struct PageOrigin {
    bool local = true;
    std::string url;
};

// The body of a call: a JSON value, or raw bytes. The payload text is kept as the page sent it so
// that large arrays can be read without building a JSON value per element.
struct InvokeBody {
    std::variant<std::string, std::vector<std::uint8_t>> content = std::string("{}");

    bool is_json() const { return std::holds_alternative<std::string>(content); }
    const std::string& json_text() const { return std::get<std::string>(content); }
};

// One call as it arrives from a page.
struct InvokeRequest {
    std::string command;
    InvokeBody body;
    std::string window_label;
    std::string webview_label;
    PageOrigin origin;
    // The per-launch key that the layer gives to the pages it serves.
    std::string invoke_key;
};

// The result of a call as the page receives it (window/bridge/invoke_answer.hpp).
struct InvokeAnswer;

// What a call is answered with when its answer could not be written.
inline constexpr std::string_view answer_not_written = "the answer could not be written";
// What a call is answered with when its responder went away without an answer.
inline constexpr std::string_view ended_without_answer = "the command ended without an answer";

// The one-shot answer channel of a call. The first answer goes to the page; any later one is
// dropped. A responder that is destroyed without answering answers with an error, so that no
// call is ever left waiting.
class InvokeResponder {
  public:
    // Receives the answer; nullopt when the call is dropped without one. It writes the answer
    // out before it hands anything on: when it throws, nothing has reached the page, and the
    // call is answered with answer_not_written instead.
    using Deliver = std::function<void(std::optional<InvokeAnswer>)>;

    explicit InvokeResponder(Deliver deliver);
    InvokeResponder(InvokeResponder&&) noexcept = default;
    InvokeResponder& operator=(InvokeResponder&&) noexcept = default;
    InvokeResponder(const InvokeResponder&) = delete;
    InvokeResponder& operator=(const InvokeResponder&) = delete;
    ~InvokeResponder();

    void resolve(Json value);
    void reject(Json value);
    void answer(InvokeAnswer answer);
    // Releases the call without answering it: the page never hears back.
    void discard();
    // True once an answer (or the drop) has been handed on.
    bool answered() const;

  private:
    void hand_on(std::optional<InvokeAnswer> answer);

    struct Shared {
        Deliver deliver;
        // Set by the first answer, so that no other one is written; `answered` is set once that
        // answer has been handed on.
        std::atomic<bool> taken{false};
        std::atomic<bool> answered{false};
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace yelt::window
