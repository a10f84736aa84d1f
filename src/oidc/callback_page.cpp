/*
 * Builds the page the browser shows after the redirect and writes it to the loopback connection
 * within a time limit. Pictures and font are embedded once into a shared template; each answer
 * copies that template, fills in the texts of its outcome and puts the HTTP head in front. The
 * sender then writes the bytes piece by piece against one fixed end time.
 */
#include "oidc/callback_page.hpp"

#include <algorithm>

#include "common/base64.hpp"

namespace yelt::oidc {
namespace {

// The page before anything is filled in: the file placeholders are replaced once, the outcome
// placeholders for every answer.
constexpr std::string_view page_source = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light">
<title>{{title}}</title>
<style>
@font-face {
  font-family: "Kelvra Sans";
  font-weight: 400;
  font-display: swap;
  src: url("data:font/woff2;base64,{{font}}") format("woff2");
}
* { box-sizing: border-box; }
html { min-height: 100%; }
body {
  margin: 0;
  min-height: 100vh;
  display: grid;
  grid-template-rows: auto 1fr auto;
  font-family: "Kelvra Sans", system-ui, sans-serif;
  color: #111a29;
  background: #eef1f7;
}
body::before {
  content: "";
  position: fixed;
  inset: 0;
  z-index: -1;
  background: linear-gradient(#ffffff7a, #ffffff7a),
    url("data:image/jpeg;base64,{{atmosphere}}") 72% center / cover no-repeat;
  filter: blur(3px);
}
header, footer {
  display: flex;
  align-items: center;
  justify-content: space-between;
  padding: 32px clamp(24px, 5vw, 80px);
}
.brand { width: 154px; height: auto; }
.context { font-size: 14px; color: #435571; }
main {
  width: 100%;
  max-width: 880px;
  margin: 0 auto;
  padding: 70px 24px 110px;
  display: flex;
  flex-direction: column;
  align-items: center;
  text-align: center;
}
.status-icon {
  width: 68px;
  height: 68px;
  border-radius: 50%;
  border: 1px solid #7486a345;
  background: #ffffffa6;
  color: #435571;
  display: grid;
  place-items: center;
  margin-bottom: 28px;
}
.status-icon svg { width: 30px; height: 30px; }
.eyebrow {
  margin: 0 0 16px;
  font-size: 13px;
  font-weight: 550;
  letter-spacing: 0.1em;
  text-transform: uppercase;
  color: #435571;
}
h1 {
  margin: 0;
  font-size: clamp(38px, 5.6vw, 72px);
  line-height: 1.08;
  font-weight: 500;
  letter-spacing: -0.055em;
}
.message {
  max-width: 490px;
  margin: 26px 0 0;
  font-size: clamp(17px, 1.6vw, 20px);
  line-height: 1.65;
  color: #435571;
}
.next-step {
  display: inline-block;
  margin: 32px 0 0;
  padding: 14px 22px;
  border: 1px solid #7486a333;
  border-radius: 16px;
  background: #ffffff8c;
  font-size: 14px;
}
footer { font-size: 12px; color: #435571; }
footer p { margin: 0; }
@media (max-width: 600px) {
  header, footer { padding: 24px; }
  .brand { width: 128px; }
  main { padding: 48px 24px 64px; }
  footer { flex-direction: column; align-items: flex-start; gap: 8px; }
}
@media (prefers-reduced-transparency: reduce) {
  .status-icon, .next-step { background: #eef1f7; }
}
@media (forced-colors: active) {
  body::before { display: none; }
  .status-icon, .next-step { border-color: CanvasText; }
}
</style>
</head>
<body>
<header>
<img class="brand" src="data:image/svg+xml;base64,{{brand}}" alt="Yelt" width="680" height="220">
<span class="context">Desktop sign-in</span>
</header>
<main aria-labelledby="sign-in-heading">
<div class="status-icon" aria-hidden="true"><svg viewBox="0 0 32 32" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">{{icon}}</svg></div>
<p class="eyebrow">{{eyebrow}}</p>
<h1 id="sign-in-heading">{{heading}}</h1>
<p class="message">{{message}}</p>
<p class="next-step">{{next_step}}</p>
</main>
<footer>
<p>A brighter tomorrow, built by you.</p>
<p>Your workspace stays in the Yelt desktop app.</p>
</footer>
</body>
</html>
)html";

// The two constants below fill these fields by position. All share one type, so a changed order
// would still compile and put texts in the wrong places. The texts enter the page unescaped and
// must be valid HTML; the icon is SVG markup.
struct OutcomeTexts {
    std::string_view status;
    std::string_view title;
    std::string_view heading;
    std::string_view message;
    std::string_view next_step;
    std::string_view eyebrow;
    std::string_view icon;
};

constexpr OutcomeTexts success_texts{
    "200 OK",
    "Yelt sign-in received",
    "Sign-in received.",
    "Return to Yelt while it securely finishes sign-in.",
    "You can close this tab and continue in the desktop app.",
    "Back to your workspace",
    R"(<path d="m8 16 5 5 11-11" />)",
};

constexpr OutcomeTexts failure_texts{
    "400 Bad Request",
    "Yelt sign-in did not finish",
    "Sign-in didn\u2019t finish.",
    "Return to the Yelt desktop app and try signing in again.",
    "You can close this tab. Nothing was connected by this attempt.",
    "Let\u2019s try again",
    R"(<path d="M16 8v10" /><circle cx="16" cy="24" r=".5" />)",
};

// Replaces every occurrence, left to right; the inserted text is not searched again.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    std::size_t at = 0;
    // With "a{{x}}b{{x}}" and the value "yy", the first match at 1 gives "ayyb{{x}}", the search
    // resumes at 3 and finds the next match at 4. The placeholder must not be empty, as an empty
    // one matches at every position and the loop would not end.
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        // Stepping over the inserted text also keeps a value that contains its own placeholder
        // from being replaced endlessly.
        at += value.size();
    }
}

std::string build_template() {
    std::string page(page_source);
    // Base64 has no braces, so the embedded data cannot be mistaken for one of the placeholders
    // still to be filled.
    replace_all(page, "{{atmosphere}}", base64_encode(callback_page_photograph()));
    replace_all(page, "{{font}}", base64_encode(callback_page_font()));
    replace_all(page, "{{brand}}", base64_encode(callback_page_wordmark()));
    return page;
}

}  // namespace

const std::string& callback_page_template() {
    // Encoded on the first call only; the language makes that initialisation safe when several
    // threads arrive together. Later calls return the same string.
    static const std::string page = build_template();
    return page;
}

std::string callback_page_answer(CallbackOutcome outcome) {
    const auto& texts = outcome == CallbackOutcome::success ? success_texts : failure_texts;
    // A copy, because the shared template must keep its outcome placeholders for the next answer.
    std::string page = callback_page_template();
    replace_all(page, "{{title}}", texts.title);
    replace_all(page, "{{heading}}", texts.heading);
    replace_all(page, "{{message}}", texts.message);
    replace_all(page, "{{next_step}}", texts.next_step);
    replace_all(page, "{{eyebrow}}", texts.eyebrow);
    replace_all(page, "{{icon}}", texts.icon);

    std::string answer = "HTTP/1.1 ";
    answer += texts.status;
    // The policy allows just what the page uses: its inline style block, and images and a font
    // from data addresses. Scripts and outside resources fall under the default of none, so a page
    // that starts to use another kind of resource needs a matching entry here.
    answer +=
        "\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; img-src data:; "
        "font-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Cache-Control: no-store\r\n"
        "Connection: close\r\n"
        "Content-Length: ";
    // The length counts bytes, not characters: the typographic apostrophe in the failure texts
    // takes three bytes in UTF-8. It is taken after all replacements, since each one changes the
    // size.
    answer += std::to_string(page.size());
    answer += "\r\n\r\n";
    answer += page;
    return answer;
}

bool render_callback_page(platform::LoopbackConnection& connection, CallbackOutcome outcome,
                          std::chrono::steady_clock::time_point deadline,
                          std::chrono::steady_clock::duration budget) {
    using std::chrono::steady_clock;
    // Whichever comes first ends the sending: a budget of 2 s with the deadline 500 ms away leaves
    // 500 ms.
    const auto ends = std::min(steady_clock::now() + budget, deadline);
    const auto time_left = [&] {
        // The cast drops fractions, so 999 ns left count as zero and thus as no time.
        return std::chrono::duration_cast<std::chrono::microseconds>(ends - steady_clock::now());
    };
    const std::string answer = callback_page_answer(outcome);
    // A view into the answer, which has to stay alive and unchanged until the loop is done.
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(answer.data()),
                                       answer.size());
    while (!rest.empty()) {
        const auto left = time_left();
        // The timeout is set anew from what is left before each write, so a reader that takes the
        // page in many small pieces cannot stretch the total time.
        if (left.count() <= 0 || !connection.set_write_timeout(left)) {
            return false;
        }
        auto written = connection.write_some(rest);
        // A write of zero bytes counts as failure, since the loop would otherwise repeat without
        // progress.
        if (!written || *written == 0) {
            return false;
        }
        // A write may take only part: if 1000 of 3000 bytes went out, the next round starts with
        // the remaining 2000.
        rest = rest.subspan(*written);
    }
    const auto left = time_left();
    // Success also needs time to be left after the last byte, so a page written completely but too
    // late still gives false. The connection keeps the remaining time as its write timeout.
    return left.count() > 0 && connection.set_write_timeout(left).has_value();
}

}  // namespace yelt::oidc
