#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/save_dialog.hpp"

namespace yelt::test_support {

// A Save dialog that answers from a script instead of showing anything: each showing takes the
// next scripted answer, and cancels once the script is used up. It remembers every showing.
class ScriptedSaveDialog final : public platform::SaveDialog {
  public:
    using Outcome = platform::SaveDialogAnswer::Outcome;

    struct Shown {
        std::string title;
        std::string default_name;
        std::thread::id thread;
    };

    void choose_path(std::filesystem::path path) { push({Outcome::chosen, std::move(path)}); }
    void answer(Outcome outcome) { push({outcome, {}}); }
    // The next showing throws instead of answering.
    void fail_next() {
        std::lock_guard lock(mutex_);
        throw_next_ = true;
    }
    // Runs `action` on the showing thread while the next showing is open, before it answers, as
    // the window system goes on delivering the window's events under a modal dialog.
    void while_next_shown(std::function<void()> action) {
        std::lock_guard lock(mutex_);
        while_shown_ = std::move(action);
    }

    std::vector<Shown> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

    platform::SaveDialogAnswer choose(std::string_view title,
                                      std::string_view default_name) override {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            action = std::exchange(while_shown_, nullptr);
        }
        if (action) {
            action();
        }
        std::lock_guard lock(mutex_);
        shown_.push_back(
            {std::string(title), std::string(default_name), std::this_thread::get_id()});
        if (throw_next_) {
            throw_next_ = false;
            throw std::runtime_error("the dialog could not be shown");
        }
        if (script_.empty()) {
            return {Outcome::cancelled, {}};
        }
        auto next = std::move(script_.front());
        script_.pop_front();
        return next;
    }

  private:
    void push(platform::SaveDialogAnswer answer) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(answer));
    }

    mutable std::mutex mutex_;
    std::deque<platform::SaveDialogAnswer> script_;
    std::vector<Shown> shown_;
    bool throw_next_ = false;
    std::function<void()> while_shown_;
};

}  // namespace yelt::test_support
