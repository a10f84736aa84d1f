// The picker page in a real web view: WebKitGTK on a virtual display, with the shell's picker
// scheme answered by the shell's own handler and a test scheme serving the checks' pages and the
// interface's picker client. The checks themselves run in the page (harness.js) and report here.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/picker_scheme.hpp"
#include "common/json.hpp"

namespace yelt {
namespace {

namespace fs = std::filesystem;

// Drops one reference, so an Owned may hold just a pointer whose reference belongs to the holder,
// as those from the `_new` functions used here do.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, GObjectUnref>;

// Answers a scheme request with a body held in memory. The bytes are copied out of `body` and the
// response is kept alive by its own references, so the caller's string and the locals here may go
// once this returns.
void finish(WebKitURISchemeRequest* request, int status, const window::HeaderList& headers,
            const std::string& body) {
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(g_bytes_new(body.data(), body.size()),
                                                            &g_bytes_unref);
    Owned<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    Owned<WebKitURISchemeResponse> owned_response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    WebKitURISchemeResponse* response = owned_response.get();
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    // Not freed here: the response takes ownership of the list when it is set below.
    SoupMessageHeaders* list = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        // The type goes to the response as well as into the header list. The comparison is exact
        // in case, so a header spelled `content-type` would reach the list alone.
        if (name == "Content-Type") {
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
        }
        soup_message_headers_append(list, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, list);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

void serve_picker(WebKitURISchemeRequest* request, gpointer) {
    auto answer = app::picker_answer(webkit_uri_scheme_request_get_uri(request));
    finish(request, answer.status, answer.headers,
           std::string(answer.body.begin(), answer.body.end()));
}

// A file that cannot be opened reads as an empty string, which serve_checks then sends with status
// 200; a wrong folder shows up as checks that do not finish, not as a 404.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The checks' pages and the interface's client module, by path.
void serve_checks(WebKitURISchemeRequest* request, gpointer) {
    static const std::map<std::string, std::pair<fs::path, const char*>> files = {
        {"/index.html", {fs::path(YELT_PICKER_CHECKS_DIR) / "index.html", "text/html"}},
        {"/harness.js", {fs::path(YELT_PICKER_CHECKS_DIR) / "harness.js", "text/javascript"}},
        {"/helper.html", {fs::path(YELT_PICKER_CHECKS_DIR) / "helper.html", "text/html"}},
        {"/stand-in.html", {fs::path(YELT_PICKER_CHECKS_DIR) / "stand-in.html", "text/html"}},
        {"/stand-in.js", {fs::path(YELT_PICKER_CHECKS_DIR) / "stand-in.js", "text/javascript"}},
        {"/picker-client.js",
         {fs::path(YELT_FRONTEND_DIR) / "assets" / "picker-client.js", "text/javascript"}},
    };
    // The path has to match a key exactly, so a page that needs another file must have it added to
    // the map; other paths get an empty 404.
    auto found = files.find(webkit_uri_scheme_request_get_path(request));
    if (found == files.end()) {
        finish(request, 404, {}, "");
        return;
    }
    finish(request, 200, {{"Content-Type", found->second.second}}, read_file(found->second.first));
}

// What the signal handlers gather while the main loop runs. They hold a plain pointer to it, so it
// has to outlive the loop's run.
struct PageRun {
    std::vector<Json> checks;
    bool done = false;
    int loader_requests = 0;
    GMainLoop* loop = nullptr;
};

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* run = static_cast<PageRun*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_string(value);
    // Parsed with exceptions off, so that malformed text does not throw through the C frames that
    // called this handler; it gives a value that is not an object.
    Json message = Json::parse(text, nullptr, false);
    g_free(text);
    // The closing message, such as {"done": true}, ends the loop and is not counted as a check. A
    // message without `done` is taken as the result of one check.
    if (message.is_object() && message.value("done", false)) {
        run->done = true;
        g_main_loop_quit(run->loop);
        return;
    }
    run->checks.push_back(std::move(message));
}

// Counts loads as they start, so the number does not depend on whether the network answers. The
// address must match in full: the same script with a query added would not count.
void on_resource(WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer data) {
    if (std::string(webkit_uri_request_get_uri(request)) == "https://apis.google.com/js/api.js") {
        static_cast<PageRun*>(data)->loader_requests += 1;
    }
}

TEST(PickerPage, InARealWebView) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    // An ephemeral context keeps its website data in memory, so a run does not start from what an
    // earlier one stored.
    Owned<WebKitWebContext> owned_context(webkit_web_context_new_ephemeral());
    WebKitWebContext* context = owned_context.get();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Both schemes are registered before the view loads its first page, which itself comes from
    // yelt-test.
    webkit_web_context_register_uri_scheme(context, "yelt-picker", serve_picker, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, "yelt-picker");
    webkit_web_context_register_uri_scheme(context, "yelt-test", serve_checks, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, "yelt-test");
    // Lets pages of another origin make CORS requests to yelt-test, which a custom scheme is not
    // open to by default.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "yelt-test");

    PageRun run;
    std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE),
                                                                  &g_main_loop_unref);
    run.loop = loop.get();
    Owned<WebKitUserContentManager> owned_content(webkit_user_content_manager_new());
    WebKitUserContentManager* content = owned_content.get();
    // Connected before the handler is registered, so that no message can arrive unheard. The
    // detail after `::` has to be the name registered on the next line.
    g_signal_connect(content, "script-message-received::report", G_CALLBACK(on_report), &run);
    ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler(content, "report"));

    // The context and the content manager can be set only at construction, hence g_object_new with
    // both properties. The view starts with a floating reference, which the window takes over in
    // gtk_container_add, so it needs no Owned.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource), &run);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "yelt-test://localhost/index.html");
    // A run that never reports ends here instead of at the test's time limit.
    guint limit = g_timeout_add_seconds(
        240,
        [](gpointer loop) -> gboolean {
            // Leaves `done` false, which is how the test tells the time limit from a finished
            // page.
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        run.loop);
    g_main_loop_run(run.loop);
    // After a time-out the source has already removed itself by returning G_SOURCE_REMOVE, and
    // removing it again would make GLib complain about an unknown id.
    if (run.done) {
        g_source_remove(limit);
    }

    EXPECT_TRUE(run.done) << "the page did not finish its checks";
    // Sets a floor, so that a page which reports `done` after skipping most of its checks does not
    // pass.
    EXPECT_GE(run.checks.size(), 20U);
    for (const auto& result : run.checks) {
        std::printf("%s %s\n", result.value("ok", false) ? "ok  " : "FAIL",
                    result.value("name", std::string()).c_str());
        // A result without an `ok` field counts as failed, and EXPECT lets the remaining results
        // be printed too.
        EXPECT_TRUE(result.value("ok", false))
            << result.value("name", std::string()) << ": " << result.value("detail", std::string());
    }
    // One fetch of Google's loader per accepted init: three frames, three inits.
    EXPECT_EQ(run.loader_requests, 3);

    // Destroys the view along with its window, while `run`, which the view's handler points to,
    // still exists.
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace yelt
