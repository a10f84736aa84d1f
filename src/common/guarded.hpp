#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

namespace yelt {

// A mutex around a value that remembers when a holder failed while holding it. A guard that is
// destroyed while an exception unwinds through it marks the lock as poisoned; every later lock
// attempt still gets the lock (so callers can release it in order) but is told it is poisoned.
template <class T>
class Guarded {
  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_lock_) {
                owner_->poisoned_ = true;
            }
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }
        // Marks the lock as failed, as a holder that gives up half-way would.
        void poison() { owner_->poisoned_ = true; }

      private:
        friend class Guarded;
        Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
            : owner_(owner),
              lock_(std::move(lock)),
              exceptions_at_lock_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_lock_;
    };

    // Returned when the lock is poisoned; holding it keeps the lock until it is dropped.
    struct Poisoned {
        Guard guard;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    std::expected<Guard, Poisoned> lock() { return held(std::unique_lock<std::mutex>(mutex_)); }

    // As lock(), without waiting: nothing when another holder has the lock. Not for a thread
    // that may itself hold it.
    std::optional<std::expected<Guard, Poisoned>> try_lock() {
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            return std::nullopt;
        }
        return held(std::move(lock));
    }

    bool is_poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

  private:
    // The guard over a lock just taken, told whether an earlier holder failed.
    std::expected<Guard, Poisoned> held(std::unique_lock<std::mutex> lock) {
        Guard guard(this, std::move(lock));
        if (poisoned_) {
            return std::unexpected(Poisoned{std::move(guard)});
        }
        return guard;
    }

    mutable std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace yelt
