/*
 * Delivers a command's outcome at most once, as an answer or as nullopt when discarded;
 * destruction sends a failure if neither came.
 */
#include "window/invoke.hpp"

namespace yelt::window {

InvokeResponder::InvokeResponder(Deliver deliver) : shared_(std::make_shared<Shared>()) {
    shared_->deliver = std::move(deliver);
}

InvokeResponder::~InvokeResponder() {
    if (shared_ && !shared_->answered.load()) {
        answer(InvokeAnswer{false, Json("the command ended without an answer")});
    }
}

void InvokeResponder::answer(InvokeAnswer answer) {
    // The atomic exchange lets one caller through when several race; the others return without
    // delivering.
    if (!shared_ || shared_->answered.exchange(true)) {
        return;
    }
    shared_->deliver(std::move(answer));
}

void InvokeResponder::discard() {
    if (!shared_ || shared_->answered.exchange(true)) {
        return;
    }
    shared_->deliver(std::nullopt);
}

bool InvokeResponder::answered() const {
    return shared_ && shared_->answered.load();
}

}  // namespace yelt::window
