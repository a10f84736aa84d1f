/*
 * Sends plugin commands through an application on a headless backend and compares both the answer
 * and the state left behind. The CorePlugins fixture starts an application; its tests send
 * commands with call, then read the main window through main_window and the event subscriptions
 * through listening. Within a test the calls build on each other, so the order of the rows in a
 * table often matters. Where a window may close, the tests pass an empty task through the window
 * loop or wait for the exit before they look. The last two tests work without the fixture: one
 * listens for subscriptions in an application with two windows, the other compares the plugin
 * table with the plugins made from it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/allow_all_authority.hpp"
#include "support/headless_app.hpp"
#include "support/running_app.hpp"
#include "window/app_builder.hpp"
#include "window/plugins/app_plugin.hpp"
#include "window/plugins/core_plugins.hpp"
#include "window/window.hpp"

namespace yelt::window {
namespace {

using test_support::HeadlessApp;
using test_support::qualification;

// A command with nothing to return still answers with a value, JSON null, which is the default
// here.
InvokeAnswer ok(Json value = nullptr) {
    return InvokeAnswer{true, std::move(value)};
}
InvokeAnswer failed(const std::string& text) {
    return InvokeAnswer{false, Json(text)};
}
// Takes the full command name with its `plugin:` prefix, since the refusal repeats the name as the
// page sent it.
InvokeAnswer refused(const std::string& key) {
    return failed("Command " + key + " not allowed by ACL");
}
// Takes the bare command name, such as `listen`, unlike refused: argument errors leave out the
// plugin prefix.
std::string invalid_args(const std::string& key, const std::string& command,
                         const std::string& reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// GoogleTest makes a new fixture object for each test, so zoom, subscriptions and closed windows
// do not carry over from one test to the next.
class CorePlugins : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests need not ask again
    // whether the application started.
    void SetUp() override { ASSERT_TRUE(app_.started()); }

    // The default payload is an empty object, so a command that needs an argument answers that the
    // key is missing. The result can be empty, which is why tests that read its fields look at the
    // result itself first.
    HeadlessBackend::CallResult call(const std::string& command, Json payload = Json::object()) {
        return app_.invoke(command, std::move(payload));
    }
    // Returns a copy of the state at this moment; call it again after a command to see the change.
    // It needs main to be open, because the window lookup gives null once the window is gone.
    HeadlessWindow::Observed main_window() { return app_.backend().window("main")->observed(); }
    std::vector<EventListeners::Target> listening(std::string_view event) {
        return app_.handle().event_listeners().targets(event);
    }
    // Opens a second window with an outside address, built on the window loop. The assertion sits
    // in the lambda and ends only that: if the build fails, the test is marked as failed but runs
    // on.
    void open_consent_window() {
        auto handle = app_.handle();
        app_.backend().run_on_loop([&] {
            ASSERT_TRUE(
                WindowBuilder(handle, "provider-consent-1", "https://login.example.com/", true)
                    .build()
                    .has_value());
        });
    }

    HeadlessApp app_{qualification()};
};

TEST_F(CorePlugins, EventSubscriptionsComeAndGoAsThePageAsks) {
    const auto quit = call("plugin:event|listen", {{"event", "yelt:quit-requested"}});
    ASSERT_TRUE(quit && quit->ok && quit->value.is_number_unsigned()) << quit->value.dump();
    const auto recovery = call("plugin:event|listen", {{"event", "yelt:original-save-recovery"}});
    ASSERT_TRUE(recovery && recovery->ok && recovery->value.is_number_unsigned());
    // The ids are read only after the checks that they are unsigned numbers, since get throws when
    // the JSON value is of an unfit type such as a string.
    const auto quit_id = quit->value.get<std::uint64_t>();
    const auto recovery_id = recovery->value.get<std::uint64_t>();
    EXPECT_NE(quit_id, recovery_id);
    // A target pairs the window's label with the id the page was given, so this also shows that
    // the answer carried the id really stored.
    EXPECT_EQ(listening("yelt:quit-requested"),
              (std::vector<EventListeners::Target>{{"main", quit_id}}));
    // The window's own events are listened to the same way, such as its close request.
    const auto close = call("plugin:event|listen", {{"event", "window:close-requested"}});
    ASSERT_TRUE(close && close->ok && close->value.is_number_unsigned());
    EXPECT_EQ(listening("window:close-requested"),
              (std::vector<EventListeners::Target>{{"main", close->value.get<std::uint64_t>()}}));

    // A name with a space and an empty name share this one reason.
    const std::string name_reason =
        "invalid value: a name with other characters, expected an event name of letters, "
        "digits, `-`, `/`, `:` and `_`";
    struct Case {
        std::string command;
        Json payload;
        InvokeAnswer answer;
    };
    // The rows run in order against the subscriptions made above. The sum plus 100 is greater than
    // both ids, so it can hit neither of them; the row after it removes the recovery subscription
    // for good.
    const std::vector<Case> cases = {
        {"plugin:event|listen",
         {{"event", "has space"}},
         failed(invalid_args("event", "listen", name_reason))},
        {"plugin:event|listen",
         {{"event", ""}},
         failed(invalid_args("event", "listen", name_reason))},
        {"plugin:event|listen", Json::object(),
         failed(invalid_args("event", "listen", "command listen missing required key event"))},
        {"plugin:event|unlisten",
         {{"eventId", "1"}},
         failed(invalid_args("eventId", "unlisten",
                             "invalid type: a string, expected a whole number from 0 to "
                             "18446744073709551615"))},
        // An id the page does not hold is no failure, and changes nothing.
        {"plugin:event|unlisten", {{"eventId", recovery_id + quit_id + 100}}, ok()},
        {"plugin:event|unlisten", {{"eventId", recovery_id}}, ok()},
        // Sending events is not the page's to do.
        {"plugin:event|emit",
         {{"event", "yelt:quit-requested"}, {"payload", 1}},
         refused("plugin:event|emit")},
        {"plugin:event|emit_to",
         {{"event", "yelt:quit-requested"}},
         refused("plugin:event|emit_to")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, c.payload), c.answer) << c.command << " " << c.payload.dump();
    }
    // After the whole table only the quit subscription is left: the unknown id removed nothing,
    // the refused names added nothing, and the refused emits sent nothing.
    EXPECT_EQ(listening("yelt:quit-requested"),
              (std::vector<EventListeners::Target>{{"main", quit_id}}));
    EXPECT_TRUE(listening("yelt:original-save-recovery").empty());
    EXPECT_TRUE(listening("has space").empty());
    EXPECT_TRUE(app_.backend().emitted("yelt:quit-requested").empty());

    EXPECT_EQ(call("plugin:event|unlisten", {{"eventId", quit_id}}), ok());
    EXPECT_TRUE(listening("yelt:quit-requested").empty());
}

TEST_F(CorePlugins, WebviewZoomIsSetWithinItsRange) {
    const std::string expected = ", expected a zoom factor above 0";
    struct Case {
        Json payload;
        InvokeAnswer answer;
        double zoom;  // the main window's zoom afterwards
    };
    // Each row starts from the zoom the row before it left, so the failing rows expect 0.25 again,
    // the last value that was accepted. Whole numbers work as well as fractions; 0 and below are a
    // wrong value, a string is a wrong type. An unknown label fails although 3 would be a usable
    // zoom, and main keeps its own.
    const std::vector<Case> cases = {
        {{{"value", 1.5}}, ok(), 1.5},
        {{{"value", 2}}, ok(), 2},
        {{{"value", 0.25}}, ok(), 0.25},
        {{{"value", 0}},
         failed(
             invalid_args("value", "set_webview_zoom", "invalid value: the number 0" + expected)),
         0.25},
        {{{"value", -1.5}},
         failed(invalid_args("value", "set_webview_zoom",
                             "invalid value: the number -1.5" + expected)),
         0.25},
        {{{"value", "2"}},
         failed(invalid_args("value", "set_webview_zoom",
                             "invalid type: a string, expected a number")),
         0.25},
        {Json::object(),
         failed(invalid_args("value", "set_webview_zoom",
                             "command set_webview_zoom missing required key value")),
         0.25},
        {{{"value", 3}, {"label", "elsewhere"}}, failed("window not found"), 0.25},
        {{{"value", 1}, {"label", "main"}}, ok(), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("plugin:webview|set_webview_zoom", c.payload), c.answer) << c.payload.dump();
        EXPECT_EQ(main_window().zoom, c.zoom) << c.payload.dump();
    }
}

TEST_F(CorePlugins, WindowControlsOfTheTitleBarActOnTheWindow) {
    // Read before any command runs, because the first row expects inner_size to give the
    // configured size and later rows change it.
    const auto configured = app_.backend().window("main")->spec().config;
    const Json configured_size = {{"width", configured.width}, {"height", configured.height}};
    struct Case {
        std::string command;
        Json payload;
        InvokeAnswer answer;
    };
    // Used for an object whose numbers are missing or negative; a value that is no object gets a
    // type error instead.
    const std::string size_reason =
        "invalid value: an object without a usable `width` and `height`, expected an object "
        "with the numbers `width` and `height`, both 0 or more";
    // The rows form one sequence. Asking is_fullscreen again after the two failed set_fullscreen
    // calls shows that they left it on, and inner_size after set_size shows the new size. The JSON
    // library compares numbers by value, so a scale factor of 1 equals 1.0.
    const std::vector<Case> cases = {
        {"inner_size", Json::object(), ok(configured_size)},
        {"scale_factor", Json::object(), ok(1.0)},
        {"current_monitor", Json::object(),
         ok({{"name", "headless"},
             {"size", {{"width", 1920}, {"height", 1080}}},
             {"position", {{"x", 0}, {"y", 0}}},
             {"scaleFactor", 1}})},
        {"is_fullscreen", Json::object(), ok(false)},
        {"set_fullscreen", {{"value", true}}, ok()},
        {"is_fullscreen", Json::object(), ok(true)},
        {"set_fullscreen",
         {{"value", "no"}},
         failed(invalid_args("value", "set_fullscreen",
                             "invalid type: a string, expected a boolean"))},
        {"set_fullscreen", Json::object(),
         failed(invalid_args("value", "set_fullscreen",
                             "command set_fullscreen missing required key value"))},
        {"is_fullscreen", Json::object(), ok(true)},
        {"set_fullscreen", {{"value", false}}, ok()},
        {"toggle_maximize", Json::object(), ok()},
        {"set_size", {{"value", {{"width", 800}, {"height", 600.5}}}}, ok()},
        {"inner_size", Json::object(), ok({{"width", 800}, {"height", 600.5}})},
        {"set_size",
         {{"value", {{"width", -1}, {"height", 600}}}},
         failed(invalid_args("value", "set_size", size_reason))},
        {"set_size",
         {{"value", {{"width", 1}}}},
         failed(invalid_args("value", "set_size", size_reason))},
        {"set_size",
         {{"value", 5}},
         failed(invalid_args("value", "set_size",
                             "invalid type: the number 5, expected an object with the numbers "
                             "`width` and `height`, both 0 or more"))},
        {"set_min_size", {{"value", {{"width", 400}, {"height", 300}}}}, ok()},
        {"minimize", Json::object(), ok()},
        {"start_dragging", Json::object(), ok()},
        {"minimize", {{"label", "elsewhere"}}, failed("window not found")},
    };
    // The table holds bare names because the argument errors use them; the prefix is added only
    // for the call.
    for (const auto& c : cases) {
        EXPECT_EQ(call("plugin:window|" + c.command, c.payload), c.answer)
            << c.command << " " << c.payload.dump();
    }
    // What the whole sequence adds up to: one toggle leaves the window maximized, the last
    // set_fullscreen turned full screen off, and the refused sizes did not replace 800 by 600.5.
    const auto window = main_window();
    EXPECT_TRUE(window.maximized);
    EXPECT_FALSE(window.fullscreen);
    EXPECT_TRUE(window.minimized);
    EXPECT_TRUE(window.dragging);
    EXPECT_EQ(window.size, (Size{800, 600.5}));
    EXPECT_EQ(window.min_size, (Size{400, 300}));

    // The second toggle restores; a minimum size of null, or none, clears it.
    EXPECT_EQ(call("plugin:window|toggle_maximize"), ok());
    EXPECT_FALSE(main_window().maximized);
    EXPECT_EQ(call("plugin:window|set_min_size", {{"value", nullptr}}), ok());
    EXPECT_EQ(main_window().min_size, std::nullopt);
    // A minimum size is set again first; otherwise the call without a value would find it already
    // cleared and prove nothing.
    EXPECT_EQ(call("plugin:window|set_min_size", {{"value", {{"width", 1}, {"height", 2}}}}), ok());
    EXPECT_EQ(call("plugin:window|set_min_size"), ok());
    EXPECT_EQ(main_window().min_size, std::nullopt);
}

TEST_F(CorePlugins, WindowCommandsOutsideTheGrantChangeNothing) {
    // A snapshot to compare with, so the test does not depend on the values a new window starts
    // with.
    const auto before = main_window();
    for (const char* command :
         {"plugin:window|unmaximize", "plugin:window|is_maximized", "plugin:window|hide",
          "plugin:window|show", "plugin:window|set_position", "plugin:window|set_resizable",
          "plugin:window|set_zoom", "plugin:window|center", "plugin:webview|set_webview_size",
          "plugin:webview|webview_close", "plugin:app|name", "plugin:app|set_app_theme"}) {
        // The answer has to be the refusal and not an argument error, although `true` would be an
        // odd value for several of these. Questions such as is_maximized are refused too, even
        // though toggle_maximize is granted.
        EXPECT_EQ(call(command, {{"value", true}}), refused(command));
    }
    const auto after = main_window();
    EXPECT_EQ(after.maximized, before.maximized);
    EXPECT_EQ(after.minimized, before.minimized);
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.zoom, before.zoom);
}

TEST_F(CorePlugins, EveryGrantedPluginCommandIsRefusedOutsideMainsOwnPages) {
    open_consent_window();
    // This list is written by hand: a plugin command that is newly granted to main has to be added
    // here to be covered.
    const std::vector<std::string> granted = {
        "plugin:app|version",           "plugin:event|listen",
        "plugin:event|unlisten",        "plugin:webview|set_webview_zoom",
        "plugin:window|close",          "plugin:window|current_monitor",
        "plugin:window|destroy",        "plugin:window|inner_size",
        "plugin:window|is_fullscreen",  "plugin:window|minimize",
        "plugin:window|scale_factor",   "plugin:window|set_fullscreen",
        "plugin:window|set_min_size",   "plugin:window|set_size",
        "plugin:window|start_dragging", "plugin:window|toggle_maximize"};
    for (const auto& command : granted) {
        // Two ways to be outside the grant: main showing a page from an outside address, and a
        // different window making the call. The list runs once for each.
        for (bool from_main : {true, false}) {
            // This local hides the fixture's call method inside the loop; the longer form is
            // needed to set the page address or the window.
            HeadlessBackend::Call call;
            call.command = command;
            // Carries arguments for both listen and set_webview_zoom, so a call that got through
            // would leave a trace: a subscription to the quit event or a zoom of 2 where 1 is
            // expected below.
            call.payload = {{"event", "yelt:quit-requested"}, {"value", 2}};
            if (from_main) {
                call.page_url = "https://outside.example.com/";
            } else {
                call.window = "provider-consent-1";
            }
            EXPECT_EQ(app_.backend().invoke_and_wait(call), refused(command))
                << command << (from_main ? " from an outside page" : " from the consent window");
        }
    }
    // The consent window must still be there to be read, which close and destroy from the list
    // would have prevented.
    const auto consent = app_.backend().window("provider-consent-1")->observed();
    EXPECT_FALSE(consent.minimized || consent.maximized || consent.dragging || consent.destroyed);
    EXPECT_EQ(consent.zoom, 1);
    EXPECT_EQ(main_window().zoom, 1);
    EXPECT_TRUE(listening("yelt:quit-requested").empty());
    EXPECT_FALSE(app_.backend().ended());
}

// The grant goes by the window that calls, the label only picks the one acted on: main may
// minimize, zoom and destroy the consent window and stays as it was itself.
TEST_F(CorePlugins, MainActsOnAnotherWindowByItsLabel) {
    open_consent_window();
    EXPECT_EQ(call("plugin:window|minimize", {{"label", "provider-consent-1"}}), ok());
    EXPECT_EQ(
        call("plugin:webview|set_webview_zoom", {{"value", 3}, {"label", "provider-consent-1"}}),
        ok());
    EXPECT_EQ(call("plugin:window|destroy", {{"label", "provider-consent-1"}}), ok());
    // Passes an empty task through the loop before the lookup, as the window may still be on its
    // way out when destroy has answered.
    app_.backend().run_on_loop([] {});
    EXPECT_EQ(app_.backend().window("provider-consent-1"), nullptr);
    EXPECT_FALSE(main_window().minimized);
    EXPECT_EQ(main_window().zoom, 1);
}

// An ok from close means that the request was raised, not that the window is gone: the same answer
// comes whether the window stays, as here, or closes, as in the next test.
TEST_F(CorePlugins, CloseRaisesTheCloseRequestThatThePageAnswers) {
    // While the page handles close requests, the window stays.
    app_.backend().handles_close_requests("main", true);
    EXPECT_EQ(call("plugin:window|close"), ok());
    // Gives a window that closes wrongly the chance to do so before the check; without this the
    // test could look too early and pass.
    app_.backend().run_on_loop([] {});
    ASSERT_NE(app_.backend().window("main"), nullptr);
    EXPECT_FALSE(app_.backend().ended());
    // Destroying it asks no more: main goes, and with the last window the program ends.
    EXPECT_EQ(call("plugin:window|destroy"), ok());
    EXPECT_EQ(app_.wait_for_exit(), 0);
    EXPECT_EQ(app_.backend().window("main"), nullptr);
}

// Here nothing was set to handle close requests, so close alone ends the window and, as it is the
// only one, the program with exit code 0.
TEST_F(CorePlugins, CloseWithoutAPageThatAnswersClosesTheWindow) {
    EXPECT_EQ(call("plugin:window|close"), ok());
    EXPECT_EQ(app_.wait_for_exit(), 0);
    EXPECT_EQ(app_.backend().window("main"), nullptr);
}

// A page-listen listener hears each subscription the event plugin made, on the window thread and
// once the subscription is in place; a refused subscription tells it nothing.
TEST(PageListenListener, IsToldOfEachSubscriptionOnTheWindowThreadAfterItIsMade) {
    // What the listener saw in one call. `subscribed` holds the targets at that very moment, which
    // is how the test can tell that the subscription was in place before the listener ran.
    struct Heard {
        std::thread::id thread;
        std::string webview;
        std::string event;
        std::vector<EventListeners::Target> subscribed;
    };
    // Shared with the listener, which moves into the application along with the builder, so the
    // list stays valid for whichever of the two lives longer.
    auto heard = std::make_shared<std::vector<Heard>>();
    AppBuilder builder;
    builder.on_page_listen([heard](const Window& webview, std::string_view event) {
        auto app = webview.app_handle();
        // The event name is copied into a string because the view is only a parameter of this
        // call. Without an application handle the target list stays empty, which fails the
        // comparison below instead of reading an empty handle.
        heard->push_back(Heard{
            std::this_thread::get_id(), webview.label(), std::string(event),
            app ? app->event_listeners().targets(event) : std::vector<EventListeners::Target>{}});
    });
    // Both windows may call every command under this context, so `second` can subscribe as well,
    // and the failing call below fails for its event name and not for want of a grant.
    test_support::RunningApp app(
        std::move(builder),
        test_support::RunningApp::Options{{"main", "second"}, test_support::allow_all_context()});
    ASSERT_TRUE(app.started());
    const auto first = app.invoke("plugin:event|listen", {{"event", "yelt:some-event"}});
    const auto refused = app.invoke("plugin:event|listen", {{"event", "has space"}});
    const auto second = app.invoke("plugin:event|listen", {{"event", "yelt:other"}}, "second");
    ASSERT_TRUE(first && first->ok && second && second->ok);
    ASSERT_TRUE(refused && !refused->ok);
    // The listener writes on the window thread, so an empty task goes through the loop before this
    // thread reads the list; a late call would otherwise be missed.
    app.backend().run_on_loop([] {});
    const auto first_id = first->value.get<std::uint64_t>();
    const auto second_id = second->value.get<std::uint64_t>();
    // Two entries for three calls: the name with a space was never reported. The test has to stop
    // on another count, since the lines below index both entries.
    ASSERT_EQ(heard->size(), 2U);
    EXPECT_EQ((*heard)[0].thread, app.window_thread());
    EXPECT_EQ((*heard)[0].webview, "main");
    EXPECT_EQ((*heard)[0].event, "yelt:some-event");
    EXPECT_EQ((*heard)[0].subscribed, (std::vector<EventListeners::Target>{{"main", first_id}}));
    EXPECT_EQ((*heard)[1].thread, app.window_thread());
    EXPECT_EQ((*heard)[1].webview, "second");
    EXPECT_EQ((*heard)[1].event, "yelt:other");
    EXPECT_EQ((*heard)[1].subscribed, (std::vector<EventListeners::Target>{{"second", second_id}}));
}

// The layer's one table of plugins: each is made under the name its declaration gives, and every
// application gets exactly those marked for every application, in the table's order.
TEST(LayerPlugins, EachIsMadeUnderItsDeclarationsName) {
    // Collects the marked names in table order, to be held against what core_plugins makes.
    std::vector<std::string> marked;
    for (const auto& plugin : layer_plugins()) {
        const auto made = plugin.make();
        // Compares the name of the made object with the one in its command declaration, for every
        // plugin in the table, whether marked or not.
        EXPECT_EQ(made->name(), plugin.commands().plugin_name());
        if (plugin.in_every_application) {
            marked.emplace_back(made->name());
        }
    }
    std::vector<std::string> every_application;
    for (const auto& plugin : core_plugins()) {
        every_application.emplace_back(plugin->name());
    }
    EXPECT_EQ(every_application, marked);
    // The comparison above would still hold if a plugin lost its mark, as both lists would shrink
    // together. The names written out here catch that, and need a change whenever the set or its
    // order does.
    EXPECT_EQ(every_application, (std::vector<std::string>{"app", "event", "webview", "window"}));
}

}  // namespace
}  // namespace yelt::window
