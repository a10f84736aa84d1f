// A start that finds another copy of its edition running ends with status 0 right after the
// hand-over: the window system is never initialized, and no window, setup or hook runs. When
// that copy does not take the hand-over, the member is told so and the start ends with a
// failure, as early.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/program_context.hpp"
#include "app/run_app.hpp"
#include "app/start_messages.hpp"
#include "support/private_home.hpp"
#include "window/headless/headless_backend.hpp"

namespace yelt {
namespace {

struct Seen {
    bool asked_to_hand_over = false;
    bool initialized = false;
    bool ran = false;
};

using RunningCopy = window::Backend::RunningCopy;

// A backend that finds another copy, as `found` says.
class RunningCopyElsewhere : public window::HeadlessBackend {
  public:
    RunningCopyElsewhere(Seen& seen, RunningCopy found) : seen_(seen), found_(found) {}
    RunningCopy hand_over_to_running_copy(const window::Context&) override {
        seen_.asked_to_hand_over = true;
        return found_;
    }
    std::expected<void, std::string> initialize(const window::Context& context,
                                                const std::vector<std::string>& schemes) override {
        seen_.initialized = true;
        return HeadlessBackend::initialize(context, schemes);
    }
    // A start that went on would end here at once, not wait for an exit.
    int run(window::LoopHost&) override {
        seen_.ran = true;
        return 7;
    }

  private:
    Seen& seen_;
    RunningCopy found_;
};

class RecordedNotices : public platform::NoticeBox {
  public:
    bool tell(std::string_view caption, std::string_view message) override {
        told.emplace_back(caption, message);
        return true;
    }
    std::vector<std::pair<std::string, std::string>> told;
};

int start(Seen& seen, RunningCopy found, std::shared_ptr<RecordedNotices> notices) {
    app::StartOptions options;
    options.make_backend = [&seen, found] {
        return std::make_unique<RunningCopyElsewhere>(seen, found);
    };
    options.build_context = [] {
        return app::build_program_context("io.yelt.desktop");
    };
    options.notice_box = std::move(notices);
    return app::run_app_with(std::move(options));
}

TEST(SecondStart, EndsWithZeroBeforeTheWindowSystemStarts) {
    test_support::PrivateHome home;
    Seen seen;
    auto notices = std::make_shared<RecordedNotices>();
    EXPECT_EQ(start(seen, RunningCopy::elsewhere, notices), 0);
    EXPECT_TRUE(seen.asked_to_hand_over);
    EXPECT_FALSE(seen.initialized);
    EXPECT_FALSE(seen.ran);
    EXPECT_TRUE(notices->told.empty());
}

TEST(SecondStart, TellsTheMemberWhenTheRunningCopyDoesNotAnswerAndFails) {
    test_support::PrivateHome home;
    Seen seen;
    auto notices = std::make_shared<RecordedNotices>();
    const int status = start(seen, RunningCopy::not_answering, notices);
    EXPECT_NE(status, 0);
    EXPECT_EQ(status, app::copy_not_answering_exit_code);
    EXPECT_TRUE(seen.asked_to_hand_over);
    EXPECT_FALSE(seen.initialized);
    EXPECT_FALSE(seen.ran);
    EXPECT_EQ(notices->told, (std::vector<std::pair<std::string, std::string>>{
                                 {"Yelt", std::string(app::start_messages::copy_not_answering)}}));
}

TEST(SecondStart, TheFirstCopyGoesOnToItsWindowSystem) {
    test_support::PrivateHome home;
    Seen seen;
    auto notices = std::make_shared<RecordedNotices>();
    EXPECT_EQ(start(seen, RunningCopy::none, notices), 7);
    EXPECT_TRUE(seen.initialized);
    EXPECT_TRUE(seen.ran);
    EXPECT_TRUE(notices->told.empty());
}

}  // namespace
}  // namespace yelt
