// A start that finds another copy of its edition running ends with status 0 right after the
// hand-over: the window system is never initialized, and no window, setup or hook runs.
#include <gtest/gtest.h>

#include <memory>

#include "app/program_context.hpp"
#include "app/run_app.hpp"
#include "support/private_home.hpp"
#include "window/headless/headless_backend.hpp"

namespace yelt {
namespace {

struct Seen {
    bool asked_to_hand_over = false;
    bool initialized = false;
    bool ran = false;
};

class RunningCopyElsewhere : public window::HeadlessBackend {
  public:
    explicit RunningCopyElsewhere(Seen& seen) : seen_(seen) {}
    bool hand_over_to_running_copy(const window::Context&) override {
        seen_.asked_to_hand_over = true;
        return true;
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
};

TEST(SecondStart, EndsWithZeroBeforeTheWindowSystemStarts) {
    test_support::PrivateHome home;
    Seen seen;
    app::StartOptions options;
    options.make_backend = [&seen] {
        return std::make_unique<RunningCopyElsewhere>(seen);
    };
    options.build_context = [] {
        return app::build_program_context("io.yelt.desktop");
    };
    EXPECT_EQ(app::run_app_with(std::move(options)), 0);
    EXPECT_TRUE(seen.asked_to_hand_over);
    EXPECT_FALSE(seen.initialized);
    EXPECT_FALSE(seen.ran);
}

}  // namespace
}  // namespace yelt
