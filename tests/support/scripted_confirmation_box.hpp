#pragma once

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/confirmation_box.hpp"

namespace yelt::test_support {

// A warning box that answers from a script instead of showing anything: by the message it is
// shown, else with the default answer. It remembers every box it was asked to show.
class ScriptedConfirmationBox final : public platform::ConfirmationBox {
  public:
    enum class Answer { Ok, Cancel, Throw };

    struct Shown {
        std::string caption;
        std::string message;
        std::thread::id thread;
    };

    explicit ScriptedConfirmationBox(Answer default_answer = Answer::Cancel)
        : default_answer_(default_answer) {}

    void answer(std::string message, Answer answer) {
        std::lock_guard lock(mutex_);
        script_[std::move(message)] = answer;
    }

    std::vector<Shown> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

    bool confirm(std::string_view caption, std::string_view message) override {
        Answer answer = default_answer_;
        {
            std::lock_guard lock(mutex_);
            shown_.push_back(
                {std::string(caption), std::string(message), std::this_thread::get_id()});
            if (auto found = script_.find(std::string(message)); found != script_.end()) {
                answer = found->second;
            }
        }
        if (answer == Answer::Throw) {
            throw std::runtime_error("the box could not be shown");
        }
        return answer == Answer::Ok;
    }

  private:
    const Answer default_answer_;
    mutable std::mutex mutex_;
    std::map<std::string, Answer, std::less<>> script_;
    std::vector<Shown> shown_;
};

}  // namespace yelt::test_support
