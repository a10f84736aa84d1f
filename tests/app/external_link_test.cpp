#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "app/external_link.hpp"
#include "common/text_format.hpp"
#include "config/deployment_values.hpp"
#include "platform/gtk_confirmation_box.hpp"
#include "support/headless_app.hpp"
#include "support/recording_launcher.hpp"
#include "support/run_task.hpp"
#include "support/scripted_confirmation_box.hpp"

namespace yelt {
namespace {

using app::AskFirst;
using app::OpenNow;
using app::Refuse;
using test_support::RecordingLauncher;
using test_support::ScriptedConfirmationBox;
using Answer = ScriptedConfirmationBox::Answer;

struct ClassifyCase {
    const char* input;
    enum { refuse, open_now, ask_first } outcome;
    // The refusal message, or the shown host of an AskFirst.
    std::string detail;
};

std::string describe(const app::ExternalLinkDecision& decision) {
    if (auto* refused = std::get_if<Refuse>(&decision)) {
        return "Refuse " + refused->message;
    }
    if (auto* open = std::get_if<OpenNow>(&decision)) {
        return "OpenNow " + open->address.href();
    }
    const auto& ask = std::get<AskFirst>(decision);
    return "AskFirst " + ask.shown_host + " " + ask.address.href();
}

TEST(ExternalLinkClassification, FollowsTheRulesInOrder) {
    const std::string invalid(app::invalid_address_text);
    const std::string unsafe(app::unsafe_address_text);
    const ClassifyCase cases[] = {
        {"", ClassifyCase::refuse, invalid},
        {"example.com", ClassifyCase::refuse, invalid},
        {"www.yelt.io/pricing", ClassifyCase::refuse, invalid},
        {"https://", ClassifyCase::refuse, invalid},
        {"https://exa mple.com/", ClassifyCase::refuse, invalid},
        {"mailto:support@yelt.io", ClassifyCase::refuse, unsafe},
        {"data:text/html,<b>hi</b>", ClassifyCase::refuse, unsafe},
        {"http://yelt.io/", ClassifyCase::refuse, unsafe},
        {"javascript:alert(1)", ClassifyCase::refuse, unsafe},
        {"file:///etc/passwd", ClassifyCase::refuse, unsafe},
        {"ftp://yelt.io/", ClassifyCase::refuse, unsafe},
        {"https://member@yelt.io/", ClassifyCase::refuse, unsafe},
        {"https://member:secret@yelt.io/", ClassifyCase::refuse, unsafe},
        {"https://:secret@yelt.io/", ClassifyCase::refuse, unsafe},
        {"https://yelt.io", ClassifyCase::open_now, ""},
        {"HTTPS://yelt.io/pricing", ClassifyCase::open_now, ""},
        {"https://WWW.Yelt.IO/", ClassifyCase::open_now, ""},
        {"https://accounts.google.com:443/o/oauth2", ClassifyCase::open_now, ""},
        {"https://www.instagram.com/yelt", ClassifyCase::open_now, ""},
        {"https://yelt.io:8443/", ClassifyCase::ask_first, "yelt.io:8443"},
        {"https://Login.MicrosoftOnline.com:80/", ClassifyCase::ask_first,
         "login.microsoftonline.com:80"},
        {"https://yelt.io./", ClassifyCase::ask_first, "yelt.io."},
        {"https://docs.yelt.io/", ClassifyCase::ask_first, "docs.yelt.io"},
        {"https://evil-yelt.io/", ClassifyCase::ask_first, "evil-yelt.io"},
        {"https://example.com/a?b#c", ClassifyCase::ask_first, "example.com"},
        {"https://192.168.0.1/", ClassifyCase::ask_first, "192.168.0.1"},
        {"https://0x7f.1/", ClassifyCase::ask_first, "127.0.0.1"},
        {"https://[0:0::1]/", ClassifyCase::ask_first, "[::1]"},
        {"https://[::1]:8443/", ClassifyCase::ask_first, "[::1]:8443"},
        {"https://b\xC3\xBC\x63her.example/", ClassifyCase::ask_first, "xn--bcher-kva.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto decision = app::classify_external_url(c.input);
        switch (c.outcome) {
            case ClassifyCase::refuse:
                ASSERT_TRUE(std::holds_alternative<Refuse>(decision)) << describe(decision);
                EXPECT_EQ(std::get<Refuse>(decision).message, c.detail);
                break;
            case ClassifyCase::open_now:
                EXPECT_TRUE(std::holds_alternative<OpenNow>(decision)) << describe(decision);
                break;
            case ClassifyCase::ask_first:
                ASSERT_TRUE(std::holds_alternative<AskFirst>(decision)) << describe(decision);
                EXPECT_EQ(std::get<AskFirst>(decision).shown_host, c.detail);
                break;
        }
    }
}

TEST(ExternalLinkClassification, EveryTrustedHostOpensAtOnceAndOnlyWithoutAPort) {
    for (std::string_view host : deployment::TRUSTED_LINK_HOSTS) {
        SCOPED_TRACE(std::string(host));
        EXPECT_TRUE(std::holds_alternative<OpenNow>(
            app::classify_external_url(format_text("https://{}/x", host))));
        auto with_port = app::classify_external_url(format_text("https://{}:444/x", host));
        ASSERT_TRUE(std::holds_alternative<AskFirst>(with_port));
        EXPECT_EQ(std::get<AskFirst>(with_port).shown_host, format_text("{}:444", host));
        EXPECT_TRUE(std::holds_alternative<AskFirst>(
            app::classify_external_url(format_text("https://sub.{}/", host))));
    }
}

// The command's body on the headless program's window thread, with a scripted box and a
// recording launcher.
class OpenExternalUrl : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(program.started()); }

    window::Window main_window() { return *program.handle().get_window("main"); }

    std::expected<void, std::string> open(const std::string& url) {
        return test_support::run_task(program.handle().runtime(),
                                      app::open_external_url_with(services(), main_window(), url));
    }

    app::ExternalLinkServices services() { return {box, launcher}; }

    std::thread::id window_thread() {
        std::thread::id id;
        EXPECT_TRUE(program.backend().run_on_loop([&] { id = std::this_thread::get_id(); }));
        return id;
    }

    static std::string prompt_text(std::string_view host) {
        return format_text(app::unrecognized_site_text, host);
    }

    test_support::HeadlessApp program;
    std::shared_ptr<ScriptedConfirmationBox> box = std::make_shared<ScriptedConfirmationBox>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
};

TEST_F(OpenExternalUrl, TrustedHostsOpenTheNormalisedAddressWithoutAsking) {
    const std::pair<const char*, const char*> cases[] = {
        {"HTTPS://Accounts.Google.COM", "https://accounts.google.com/"},
        {"https://www.yelt.io:443/pricing?plan=team#faq",
         "https://www.yelt.io/pricing?plan=team#faq"},
        {"  https://yelt.io/a/../b  ", "https://yelt.io/b"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        auto before = launcher->opened().size();
        EXPECT_TRUE(open(input).has_value());
        ASSERT_EQ(launcher->opened().size(), before + 1);
        EXPECT_EQ(launcher->opened().back(), expected);
    }
    EXPECT_TRUE(box->shown().empty());
}

TEST_F(OpenExternalUrl, RefusalsOpenNothingAndAskNothing) {
    EXPECT_EQ(open("example.com"), std::unexpected(std::string(app::invalid_address_text)));
    EXPECT_EQ(open("http://yelt.io/"), std::unexpected(std::string(app::unsafe_address_text)));
    EXPECT_TRUE(launcher->opened().empty());
    EXPECT_TRUE(box->shown().empty());
}

TEST_F(OpenExternalUrl, AsksOnTheWindowThreadAndOpensOnlyOnOk) {
    box->answer(prompt_text("example.com:8443"), Answer::Ok);
    EXPECT_TRUE(open("https://EXAMPLE.com:8443").has_value());
    EXPECT_EQ(launcher->opened(), std::vector<std::string>{"https://example.com:8443/"});

    EXPECT_TRUE(open("https://unknown.example/").has_value());  // Cancel: null, nothing opens
    EXPECT_EQ(launcher->opened().size(), 1U);

    auto shown = box->shown();
    ASSERT_EQ(shown.size(), 2U);
    EXPECT_EQ(shown[0].caption, "Yelt");
    EXPECT_EQ(shown[0].message,
              "Open example.com:8443 in your browser?\n\nYelt doesn't recognize this website. "
              "Open it only if you expected this link.");
    EXPECT_EQ(shown[1].message, prompt_text("unknown.example"));
    const auto loop = window_thread();
    EXPECT_EQ(shown[0].thread, loop);
    EXPECT_EQ(shown[1].thread, loop);
}

TEST_F(OpenExternalUrl, ABoxThatCannotBeShownCountsAsDeclined) {
    // No display was ever opened in this process, so the GTK box cannot show itself.
    app::ExternalLinkServices desktop_box{std::make_shared<platform::GtkConfirmationBox>(),
                                          launcher};
    auto result = test_support::run_task(
        program.handle().runtime(),
        app::open_external_url_with(desktop_box, main_window(), "https://unknown.example/"));
    EXPECT_TRUE(result.has_value());
    EXPECT_TRUE(launcher->opened().empty());
}

TEST_F(OpenExternalUrl, APromptThatEndsWithoutAnAnswerCannotAsk) {
    box->answer(prompt_text("unknown.example"), Answer::Throw);
    EXPECT_EQ(open("https://unknown.example/"),
              std::unexpected(std::string(app::could_not_ask_text)));
    EXPECT_TRUE(launcher->opened().empty());
    // The window thread goes on serving.
    box->answer(prompt_text("unknown.example"), Answer::Ok);
    EXPECT_TRUE(open("https://unknown.example/").has_value());
    EXPECT_EQ(launcher->opened().size(), 1U);
}

TEST_F(OpenExternalUrl, AFailingBrowserIsReportedAfterOkAndForTrustedHosts) {
    launcher = std::make_shared<RecordingLauncher>(/*fails=*/true);
    box->answer(prompt_text("unknown.example"), Answer::Ok);
    const std::string failed(app::could_not_open_browser_text);
    EXPECT_EQ(open("https://unknown.example/"), std::unexpected(failed));
    EXPECT_EQ(open("https://yelt.io/"), std::unexpected(failed));
    EXPECT_EQ(launcher->opened().size(), 2U);
    EXPECT_EQ(box->shown().size(), 1U);  // the member is not asked again
}

TEST_F(OpenExternalUrl, PromptsOutstandingAtOnceEachGetTheirOwnAnswer) {
    const std::pair<const char*, Answer> hosts[] = {
        {"a.example", Answer::Ok},    {"b.example", Answer::Cancel}, {"c.example", Answer::Ok},
        {"d.example", Answer::Throw}, {"e.example", Answer::Cancel}, {"f.example", Answer::Ok},
    };
    for (const auto& [host, answer] : hosts) {
        box->answer(prompt_text(host), answer);
    }
    // Hold the window thread so that every prompt is posted and waited for before any is shown.
    std::promise<void> release;
    auto held = release.get_future().share();
    ASSERT_TRUE(program.backend().post([held] { held.wait(); }));

    std::vector<std::future<std::expected<void, std::string>>> calls;
    for (const auto& [host, answer] : hosts) {
        calls.push_back(test_support::start_task(
            program.handle().runtime(),
            app::open_external_url_with(services(), main_window(),
                                        format_text("https://{}/", host))));
    }
    // Each waiting call holds the box once in its body and once in its posted prompt.
    const long all_posted = 1 + 2 * static_cast<long>(std::size(hosts));
    while (box.use_count() < all_posted) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(box->shown().empty());
    release.set_value();

    std::vector<std::string> expected_opened;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(hosts[i].first);
        auto result = calls[i].get();
        if (hosts[i].second == Answer::Throw) {
            EXPECT_EQ(result, std::unexpected(std::string(app::could_not_ask_text)));
        } else {
            EXPECT_TRUE(result.has_value());
        }
        if (hosts[i].second == Answer::Ok) {
            expected_opened.push_back(format_text("https://{}/", hosts[i].first));
        }
    }
    auto opened = launcher->opened();
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, expected_opened);
    EXPECT_EQ(box->shown().size(), std::size(hosts));
}

TEST_F(OpenExternalUrl, AnEndedLoopCannotAsk) {
    window::Window window = main_window();
    program.backend().request_exit(0);
    program.wait_for_exit();
    window::Runtime runtime(1, 1);
    auto result = test_support::run_task(
        runtime, app::open_external_url_with(services(), window, "https://unknown.example/"));
    EXPECT_EQ(result, std::unexpected(std::string(app::could_not_ask_text)));
    EXPECT_TRUE(box->shown().empty());
    EXPECT_TRUE(launcher->opened().empty());
    // Trusted hosts need no window thread.
    EXPECT_TRUE(test_support::run_task(
                    runtime, app::open_external_url_with(services(), window, "https://yelt.io/"))
                    .has_value());
    EXPECT_EQ(launcher->opened(), std::vector<std::string>{"https://yelt.io/"});
}

TEST(OpenExternalUrlCommand, IsDispatchedWithItsUrlArgument) {
    test_support::HeadlessApp program;
    ASSERT_TRUE(program.started());
    const std::pair<Json, std::string> cases[] = {
        {Json{{"url", "http://yelt.io/"}}, std::string(app::unsafe_address_text)},
        {Json{{"url", "yelt.io"}}, std::string(app::invalid_address_text)},
        {Json::object(),
         "invalid args `url` for command `open_external_url`: command "
         "open_external_url missing required key url"},
    };
    for (const auto& [payload, error] : cases) {
        SCOPED_TRACE(payload.dump());
        auto answer = program.invoke("open_external_url", payload);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->value, Json(error));
    }
}

}  // namespace
}  // namespace yelt
