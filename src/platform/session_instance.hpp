#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace yelt::platform {

// A program's one running copy in the member's desktop session: a unique GApplication name on the
// session bus. The first copy to register owns the name; a later one finds it taken, asks the
// owner to come forward (GApplication's activation) and ends.
class SessionInstance {
  public:
    // Why a claim failed.
    struct Failure {
        // The claim, or the hand-over to the copy that owns the name, did not end within its
        // bound: that copy (or the bus) does not answer.
        bool not_answering = false;
        std::string message;
    };

    // Registers `app_id`, a D-Bus name such as "io.yelt.desktop". `on_later_start` runs in the
    // first copy, in GLib's default main context, whenever a later copy hands over to it. When the
    // name is taken, activation has already been sent when this returns. Without a session bus
    // there is no name to claim: the copy counts as the first one, and `on_bus` says so. Whatever
    // waits on the bus or on the copy that owns the name is given up after `answer_within`.
    static std::expected<SessionInstance, Failure> claim(const std::string& app_id,
                                                         std::function<void()> on_later_start,
                                                         std::chrono::milliseconds answer_within);

    SessionInstance(SessionInstance&&) noexcept;
    SessionInstance& operator=(SessionInstance&&) noexcept;
    ~SessionInstance();

    // Another copy owns the name and was asked to come forward: this copy should end now.
    bool handed_over() const;
    // The name was claimed on a session bus; false when there was no bus to reach.
    bool on_bus() const;
    // Gives the name back, waiting for the bus to confirm, so that a copy started right after
    // this returns becomes the first one. Also done when the claim is destroyed.
    void release();

  private:
    struct State;
    explicit SessionInstance(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace yelt::platform
