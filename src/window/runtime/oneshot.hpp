#pragma once

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace yelt::window {

// A channel that carries one value from a sender to a receiver. When the sender is destroyed
// without sending (for example a closure posted to a loop that has ended), the receiver is told
// the channel closed.
struct ChannelClosed {};

namespace detail {
template <class T>
struct OneShotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool closed = false;
};
}  // namespace detail

template <class T>
class OneShotSender {
  public:
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
        : state_(std::move(state)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&&) noexcept = default;
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;
    ~OneShotSender() { close(); }

    void send(T value) {
        if (!state_) {
            return;
        }
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->closed && !state_->value) {
                state_->value.emplace(std::move(value));
            }
            state_->closed = true;
        }
        state_->ready.notify_all();
        state_.reset();
    }

  private:
    void close() {
        if (!state_) {
            return;
        }
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
        }
        state_->ready.notify_all();
        state_.reset();
    }
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
  public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
        : state_(std::move(state)) {}

    // Blocks until the value arrives or the sender is gone.
    std::expected<T, ChannelClosed> receive() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [this] { return state_->closed; });
        if (!state_->value) {
            return std::unexpected(ChannelClosed{});
        }
        return std::move(*state_->value);
    }

  private:
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace yelt::window
