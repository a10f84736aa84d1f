/*
 * Checks which editions of the program come up with the updater, and that wrong updater settings
 * keep the program from starting. Each case starts a headless application and sends it `install`,
 * whose error tells the two states apart: a registered updater has nothing to install, while an
 * absent one is not found. Editions with a changed updater entry get their context from a function
 * that edits the compiled one.
 */
#include <gtest/gtest.h>

#include "app/program_context.hpp"
#include "support/headless_app.hpp"
#include "support/running_app.hpp"
#include "support/stderr_capture.hpp"
#include "updater/updater_messages.hpp"

namespace yelt {
namespace {

using test_support::HeadlessApp;

// The edition's compiled context with the updater's plugin entry removed, or replaced by
// `entry` unless it is discarded.
HeadlessApp::Options edition(const std::string& id, Json entry = Json(Json::value_t::discarded)) {
    HeadlessApp::Options options;
    options.bundle_id = id;
    // Captures copies, because the function is called after `edition` has returned and its
    // parameters are gone. An error from the compiled context is passed on unchanged.
    options.build_context = [id, entry]() -> std::expected<window::Context, std::string> {
        auto context = app::build_program_context(id);
        if (context) {
            context->config.plugins.erase("updater");
            if (!entry.is_discarded()) {
                context->config.plugins["updater"] = entry;
            }
        }
        return context;
    };
    return options;
}

TEST(UpdaterSetup, OnlyTheProductionEditionWithAnUpdaterObjectHasTheUpdater) {
    const window::InvokeAnswer registered{
        false, Json(std::string(updater::updater_messages::nothing_to_install))};
    const window::InvokeAnswer absent{false, Json("plugin updater not found")};
    struct Case {
        const char* name;
        HeadlessApp::Options options;
        window::InvokeAnswer expected;
    };
    // An entry that is not an object leaves the updater out, and the program still starts. An
    // object with wrong values stops it, as the next test shows.
    const std::vector<Case> cases = {
        {"production as compiled", HeadlessApp::Options{"io.yelt.desktop", {}, {}}, registered},
        {"production without an updater entry", edition("io.yelt.desktop"), absent},
        {"production with a text as the entry", edition("io.yelt.desktop", Json("updater")),
         absent},
        {"production with a list as the entry", edition("io.yelt.desktop", Json::array()), absent},
        {"qualification", HeadlessApp::Options{"io.yelt.desktop.qualification", {}, {}}, absent},
        {"partner reviewer", HeadlessApp::Options{"io.yelt.desktop.malkor-reviewer", {}, {}},
         absent},
        {"sandbox", HeadlessApp::Options{"io.yelt.desktop.sandbox", {}, {}}, absent},
    };
    for (const auto& c : cases) {
        HeadlessApp app(c.options);
        ASSERT_TRUE(app.started()) << c.name;
        EXPECT_EQ(app.invoke("plugin:updater|install"), c.expected) << c.name;
    }
}

TEST(UpdaterSetup, WrongUpdaterSettingsStopTheProgram) {
    // Capturing begins before the application exists, since the message is written while it
    // starts.
    test_support::StderrCapture captured;
    HeadlessApp app(edition(
        "io.yelt.desktop",
        Json{{"endpoints", {"https://yelt.io/desktop-updates/windows"}}, {"pubkey", "not a key"}}));
    ASSERT_FALSE(app.started());
    EXPECT_NE(app.wait_for_exit(), 0);
    EXPECT_NE(captured.finish().find(updater::updater_messages::settings_bad_public_key),
              std::string::npos);
}

}  // namespace
}  // namespace yelt
