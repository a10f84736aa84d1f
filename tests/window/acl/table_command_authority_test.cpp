/*
 * Tests how a command table decides whether a page may call a command. Each test fills the table's
 * allowed and denied grants by command key, moves it into an authority and passes a list of cases
 * to expect_decisions. A case is a request built from a command, a window label, a web-view label
 * and a page origin, together with the expected answer. The grants pair a kind of page, local or
 * remote, with patterns for window and web-view labels.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "window/acl/table_command_authority.hpp"
#include "window/bridge/app_origin.hpp"

namespace yelt::window {
namespace {

// Each case names the rule of the decision it holds: with that rule taken out of the authority,
// the case's answer changes.

constexpr const char* local_page = "yelt://localhost/index.html";
// The outside page for cases where only being outside matters; cases that depend on the address
// use call_from.
constexpr const char* outside_page = "https://outside.example.com/page";

// Covers local pages in the window main, with no web-view patterns.
Grant main_window_grant() {
    return Grant{LocalPages{}, {"main"}, {}};
}

// Without a web-view label, the web view takes the window's label, as in a window holding a single
// view of the same name.
InvokeRequest call(std::string command, std::string window, bool local, std::string webview = {}) {
    InvokeRequest request;
    request.command = std::move(command);
    // Must come before the next line, which moves `window` away.
    request.webview_label = webview.empty() ? window : std::move(webview);
    request.window_label = std::move(window);
    request.origin = page_origin(local ? local_page : outside_page, {});
    return request;
}

InvokeRequest call_from(std::string command, std::string window, std::string url) {
    InvokeRequest request = call(std::move(command), std::move(window), false);
    // Replaces the placeholder outside page set by call() with the address under test.
    request.origin = page_origin(url, {});
    return request;
}

// `rule` is only the text shown on failure; it does not affect the decision.
struct Case {
    const char* rule;
    InvokeRequest request;
    bool allowed;
};

// refuse() gives no value for an allowed call and the error text for a refused one, hence the
// negation. A mismatch does not stop the loop, so one run reports every failing case.
void expect_decisions(const TableCommandAuthority& authority, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto refusal = authority.refuse(c.request);
        EXPECT_EQ(!refusal.has_value(), c.allowed)
            << c.rule << ": " << c.request.command << " from " << c.request.window_label << " ("
            << c.request.origin.url << ")";
        if (refusal) {
            // The text carries the command exactly as it was called, so a wrong case or a trailing
            // blank shows up in it.
            EXPECT_EQ(*refusal, "Command " + c.request.command + " not allowed by ACL") << c.rule;
        }
    }
}

// The program's own table: one local grant for window main per command, nothing denied.
TEST(TableCommandAuthority, WithAnAppManifestOwnCommandsNeedAGrant) {
    // Own commands are keyed by their bare name and plugin commands as "plugin:name|command".
    // finish_quit has no entry here, and that alone refuses it.
    ResolvedCommandTable table;
    table.allowed["export_text"] = {main_window_grant()};
    table.allowed["plugin:app|version"] = {main_window_grant()};
    const TableCommandAuthority authority({}, std::move(table));
    expect_decisions(
        authority,
        {
            {"granted", call("export_text", "main", true), true},
            {"granted plugin command", call("plugin:app|version", "main", true), true},
            {"an own command without a grant", call("finish_quit", "main", true), false},
            {"keys match exactly", call("Export_text", "main", true), false},
            {"no trailing blank", call("export_text ", "main", true), false},
            {"a local grant does not cover an outside page", call("export_text", "main", false),
             false},
            {"window patterns match the whole label", call("export_text", "main2", true), false},
            {"and its case", call("export_text", "Main", true), false},
            {"another window", call("export_text", "provider-consent-0", true), false},
            {"a web view named main in another window gets nothing from a window pattern",
             call("export_text", "other", true, "main"), false},
        });
}

// Grants by web-view label, by outside address, and several grants for one key.
TEST(TableCommandAuthority, AGrantAppliesByWindowOrWebViewAndByItsPages) {
    ResolvedCommandTable table;
    // An empty window list matches no window. A window labelled view-1 therefore gains nothing
    // when its web view is w.
    table.allowed["plugin:webview|set_webview_zoom"] = {Grant{LocalPages{}, {}, {"view-*"}}};
    // With both lists filled, a match in either one is enough.
    table.allowed["plugin:window|minimize"] = {Grant{LocalPages{}, {"main"}, {"tools"}}};
    // Pages and labels must match within the same grant. The partner page in window main is
    // refused: the first grant covers the page but not the window, the second the window but not
    // the page.
    table.allowed["plugin:event|listen"] = {
        Grant{RemotePages{{"https://partner.example/*"}}, {"consent-*"}, {}},
        main_window_grant(),
    };
    // Even with `*` for both address and window, a remote grant does not reach local pages.
    table.allowed["plugin:app|version"] = {Grant{RemotePages{{"*"}}, {"*"}, {}}};
    const TableCommandAuthority authority({}, std::move(table));
    expect_decisions(
        authority,
        {
            {"web-view pattern", call("plugin:webview|set_webview_zoom", "w", true, "view-1"),
             true},
            {"web-view pattern refuses other web views",
             call("plugin:webview|set_webview_zoom", "view-1", true, "w"), false},
            {"window pattern or web-view pattern: the window",
             call("plugin:window|minimize", "main", true, "elsewhere"), true},
            {"window pattern or web-view pattern: the web view",
             call("plugin:window|minimize", "w", true, "tools"), true},
            {"neither", call("plugin:window|minimize", "w", true, "v"), false},
            {"a remote grant covers the outside pages it names",
             call_from("plugin:event|listen", "consent-1", "https://partner.example/a"), true},
            {"not other outside pages",
             call_from("plugin:event|listen", "consent-1", "https://evil.example/a"), false},
            {"not the application's own pages, whatever the pattern",
             call("plugin:app|version", "main", true), false},
            {"a remote grant's window patterns still apply",
             call_from("plugin:event|listen", "main", "https://partner.example/a"), false},
            {"the second grant of a key applies", call("plugin:event|listen", "main", true), true},
            {"an outside page with a matching pattern", call("plugin:app|version", "x", false),
             true},
        });
}

// A denial wins over any grant, for the pages it names.
TEST(TableCommandAuthority, ADenialRefusesThePagesItCovers) {
    ResolvedCommandTable table;
    for (const char* key : {"plugin:window|close", "plugin:window|destroy", "save_workspace"}) {
        // Both local and outside pages are granted in every window, so a refusal below can come
        // only from the denials.
        table.allowed[key] = {Grant{LocalPages{}, {"*"}, {}}, Grant{RemotePages{{"*"}}, {"*"}, {}}};
    }
    // The denial names the window "other", yet the call from main is expected to be refused: a
    // denial's window patterns do not narrow it, only its pages do.
    table.denied["plugin:window|close"] = {Grant{LocalPages{}, {"other"}, {}}};
    // Only addresses under evil.example are denied; good.example and local pages keep their
    // grants.
    table.denied["plugin:window|destroy"] = {
        Grant{RemotePages{{"https://evil.example/*"}}, {"*"}, {}}};
    table.denied["save_workspace"] = {Grant{LocalPages{}, {"*"}, {}}};
    const TableCommandAuthority authority({}, std::move(table));
    expect_decisions(
        authority,
        {
            {"denied for local pages", call("plugin:window|close", "main", true), false},
            {"a local denial leaves outside pages their grant",
             call("plugin:window|close", "main", false), true},
            {"denied for the outside pages it names",
             call_from("plugin:window|destroy", "main", "https://evil.example/x"), false},
            {"not for other outside pages",
             call_from("plugin:window|destroy", "main", "https://good.example/x"), true},
            {"nor for local pages", call("plugin:window|destroy", "main", true), true},
            {"a denial applies to own commands too", call("save_workspace", "main", true), false},
        });
}

}  // namespace
}  // namespace yelt::window
