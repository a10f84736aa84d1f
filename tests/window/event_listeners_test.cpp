/*
 * Checks that a subscription is tied to both a page label and an event name, with the id from
 * listen reported by targets and handed back to unlisten.
 */
#include <gtest/gtest.h>

#include "window/event_listeners.hpp"

namespace yelt::window {
namespace {

using Target = EventListeners::Target;

TEST(EventListeners, DeliversToTheSubscribedPagesOnly) {
    EventListeners listeners;
    auto first = listeners.listen("main", "yelt:quit-requested");
    auto second = listeners.listen("other", "yelt:quit-requested");
    auto third = listeners.listen("main", "yelt:original-save-recovery");
    EXPECT_NE(first, second);
    // The vectors compare in order, so main, which subscribed first, must come before other.
    EXPECT_EQ(listeners.targets("yelt:quit-requested"),
              (std::vector<Target>{{"main", first}, {"other", second}}));
    EXPECT_EQ(listeners.targets("yelt:original-save-recovery"),
              (std::vector<Target>{{"main", third}}));
    EXPECT_TRUE(listeners.targets("yelt:unknown").empty());

    // Another page's id does not end this page's subscription.
    listeners.unlisten("other", first);
    EXPECT_EQ(listeners.targets("yelt:quit-requested").size(), 2U);
    listeners.unlisten("main", first);
    EXPECT_EQ(listeners.targets("yelt:quit-requested"), (std::vector<Target>{{"other", second}}));

    // Of main's subscriptions only third is left here; forget takes the label alone, so no id is
    // needed.
    listeners.forget("main");
    EXPECT_TRUE(listeners.targets("yelt:original-save-recovery").empty());
    // The one left is second, held by other.
    EXPECT_EQ(listeners.targets("yelt:quit-requested").size(), 1U);
}

}  // namespace
}  // namespace yelt::window
