/*
 * Tests what a started headless program answers on the yelt-picker scheme, and what the page,
 * script and policy behind those answers contain. The first test sends requests through the
 * backend and compares status, headers and body with what app::picker_page, app::picker_script and
 * app::picker_policy return. The other two examine those returned texts directly and need no
 * running program. The policy is pinned as one exact string, and the page test derives the policy
 * it expects inside the page from the same function.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "app/picker_scheme.hpp"
#include "support/headless_app.hpp"

namespace yelt {
namespace {

std::string body_text(const window::SchemeResponse& response) {
    return std::string(response.body.begin(), response.body.end());
}

TEST(PickerScheme, AnswersTheTwoFilesAndNothingElse) {
    test_support::HeadlessApp program;
    ASSERT_TRUE(program.started());
    // The backend hands the response to a callback, so a promise carries it back and the lambda
    // can return it like an ordinary call. The header and the body sent along are there to show
    // that they do not change the answer.
    auto request = [&](std::string method, std::string uri) {
        window::SchemeRequest incoming;
        incoming.method = std::move(method);
        incoming.uri = std::move(uri);
        incoming.headers = {{"Accept", "*/*"}};
        incoming.body = {'x', '=', '1'};
        std::promise<window::SchemeResponse> answered;
        auto answer = answered.get_future();
        // The callback holds a reference to the local promise. That is sound because the lambda
        // does not return before get() has the response; a request that was never answered would
        // block the test here.
        program.backend().scheme_request("yelt-picker", std::move(incoming),
                                         [&answered](window::SchemeResponse response) {
                                             answered.set_value(std::move(response));
                                         });
        return answer.get();
    };

    const std::string page(app::picker_page());
    const std::string script(app::picker_script());
    struct Case {
        const char* method;
        const char* uri;
        const std::string* body;  // null: 404
        const char* type;
    };
    // The path alone chooses the answer: method, host, query and the http form of the address make
    // no difference. The path has to match exactly, so another letter case, a trailing slash, a
    // doubled slash or %2D in place of a hyphen gives 404. The slash in "?session=1&x=/" belongs
    // to the query and does no harm.
    const Case cases[] = {
        {"GET", "yelt-picker://localhost/google-drive-picker.html", &page,
         "text/html; charset=utf-8"},
        {"GET", "yelt-picker://localhost/google-drive-picker.html?session=1&x=/", &page,
         "text/html; charset=utf-8"},
        {"GET", "yelt-picker://other.host/google-drive-picker.html", &page,
         "text/html; charset=utf-8"},
        {"GET", "http://yelt-picker.localhost/google-drive-picker.html", &page,
         "text/html; charset=utf-8"},
        {"GET", "yelt-picker://localhost/google-drive-picker.js", &script,
         "text/javascript; charset=utf-8"},
        {"POST", "yelt-picker://localhost/google-drive-picker.js", &script,
         "text/javascript; charset=utf-8"},
        {"DELETE", "yelt-picker://localhost/google-drive-picker.js?", &script,
         "text/javascript; charset=utf-8"},
        {"GET", "yelt-picker://localhost/Google-Drive-Picker.html", nullptr, nullptr},
        {"GET", "yelt-picker://localhost/google-drive-picker.html/", nullptr, nullptr},
        {"GET", "yelt-picker://localhost/google%2Ddrive-picker.html", nullptr, nullptr},
        {"GET", "yelt-picker://localhost//google-drive-picker.html", nullptr, nullptr},
        {"GET", "yelt-picker://localhost/", nullptr, nullptr},
        {"GET", "yelt-picker://localhost", nullptr, nullptr},
        {"GET", "yelt-picker://localhost/index.html", nullptr, nullptr},
        {"GET", "yelt-picker://localhost/assets/google-drive-picker.js", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.uri);
        auto response = request(c.method, c.uri);
        if (c.body == nullptr) {
            EXPECT_EQ(response.status, 404);
            EXPECT_TRUE(response.headers.empty());
            EXPECT_TRUE(response.body.empty());
            continue;
        }
        EXPECT_EQ(response.status, 200);
        // The whole list is compared, so an additional header fails the test just as a missing one
        // does.
        const window::HeaderList headers = {{"Content-Type", c.type},
                                            {"X-Content-Type-Options", "nosniff"},
                                            {"Content-Security-Policy", app::picker_policy()}};
        EXPECT_EQ(response.headers, headers);
        EXPECT_EQ(body_text(response), *c.body);
    }
}

TEST(PickerScheme, PolicyAllowsOnlyThePickerAndGooglesHosts) {
    EXPECT_EQ(app::picker_policy(),
              "default-src 'none'; "
              "script-src yelt-picker: http://yelt-picker.localhost https://apis.google.com "
              "https://www.gstatic.com; "
              "style-src 'unsafe-inline' https://apis.google.com; "
              "img-src data: blob: https://*.google.com https://*.googleusercontent.com; "
              "connect-src https://www.googleapis.com https://apis.google.com; "
              "frame-src https://docs.google.com https://drive.google.com "
              "https://accounts.google.com; "
              "base-uri 'none'; form-action 'none'");
}

TEST(PickerScheme, ThePageCarriesThePolicyWithSelfAndLoadsTheScript) {
    const std::string page(app::picker_page());
    std::string meta_policy = app::picker_policy();
    // "script-src " is 11 characters long, so the insertion lands just before the first source and
    // gives "script-src 'self' yelt-picker: ...". The rest of the page's policy has to equal the
    // header's policy exactly.
    meta_policy.insert(meta_policy.find("script-src ") + 11, "'self' ");
    EXPECT_NE(page.find("http-equiv=\"Content-Security-Policy\""), std::string::npos);
    EXPECT_NE(page.find("content=\"" + meta_policy + "\""), std::string::npos);
    EXPECT_TRUE(page.starts_with("<!doctype html>"));
    EXPECT_NE(page.find("<meta charset=\"utf-8\" />"), std::string::npos);
    EXPECT_NE(page.find("<title>Select Google Drive files</title>"), std::string::npos);
    EXPECT_NE(page.find("<script src=\"./google-drive-picker.js\" defer></script>"),
              std::string::npos);
    EXPECT_NE(page.find("<body></body>"), std::string::npos);

    auto ascii = [](std::string_view text) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass as less than 0x80;
        // the cast to unsigned char makes it 195, which fails.
        return std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    EXPECT_TRUE(ascii(app::picker_page()));
    EXPECT_TRUE(ascii(app::picker_script()));
    EXPECT_TRUE(ascii(app::picker_policy()));
    EXPECT_NE(app::picker_script().find("https://apis.google.com/js/api.js"), std::string::npos);
}

}  // namespace
}  // namespace yelt
