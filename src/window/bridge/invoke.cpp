#include "window/bridge/invoke.hpp"

#include "window/bridge/invoke_answer.hpp"

#include <exception>

namespace yelt::window {

std::string answer_text(const InvokeAnswer& answer) {
    try {
        Json text = Json::object();
        text["ok"] = answer.ok;
        text["value"] = answer.value;
        return json_text(text, true);
    } catch (const std::exception&) {
        Json text = Json::object();
        text["ok"] = false;
        text["value"] = std::string(answer_not_written);
        return text.dump();
    }
}

std::optional<InvokeAnswer> read_answer_text(std::string_view text) {
    Json answer = parse_json_text(text);
    if (!answer.is_object() || answer.size() != 2 || !answer.contains("ok") ||
        !answer["ok"].is_boolean() || !answer.contains("value")) {
        return std::nullopt;
    }
    return InvokeAnswer{answer["ok"].get<bool>(), std::move(answer["value"])};
}

InvokeResponder::InvokeResponder(Deliver deliver) : shared_(std::make_shared<Shared>()) {
    shared_->deliver = std::move(deliver);
}

InvokeResponder::~InvokeResponder() {
    if (shared_ && !shared_->taken.load()) {
        answer(InvokeAnswer{false, Json(std::string(ended_without_answer))});
    }
}

void InvokeResponder::resolve(Json value) {
    answer(InvokeAnswer{true, std::move(value)});
}

void InvokeResponder::reject(Json value) {
    answer(InvokeAnswer{false, std::move(value)});
}

void InvokeResponder::answer(InvokeAnswer answer) {
    if (!shared_ || shared_->taken.exchange(true)) {
        return;
    }
    hand_on(std::move(answer));
}

void InvokeResponder::discard() {
    if (!shared_ || shared_->taken.exchange(true)) {
        return;
    }
    hand_on(std::nullopt);
}

void InvokeResponder::hand_on(std::optional<InvokeAnswer> answer) {
    // Nothing leaves here: the caller may be a command body on the call thread or a task, and
    // the call must still be answered.
    const bool dropped = !answer;
    try {
        shared_->deliver(std::move(answer));
    } catch (...) {
        try {
            if (!dropped)
                shared_->deliver(InvokeAnswer{false, Json(std::string(answer_not_written))});
        } catch (...) {
            // Not even the short error could be written (memory is gone); the call stays
            // unanswered, as it would with the process ending.
        }
    }
    shared_->answered.store(true);
}

bool InvokeResponder::answered() const {
    return shared_ && shared_->answered.load();
}

}  // namespace yelt::window
