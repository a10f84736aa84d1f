/*
 * Answers requests for the picker's two compiled-in files from memory. The request's path selects
 * the file, and a match goes out with its content type and one shared Content-Security-Policy,
 * which is formatted on first use and then kept. Other paths get a bare 404.
 */
#include "app/picker_scheme.hpp"

#include "common/text_format.hpp"
#include "config/deployment_values.hpp"
#include "window/assets/asset_request_name.hpp"

namespace yelt::app {
namespace {

// Google's hosts that the picker loads from, talks to and frames.
constexpr std::string_view google_script_loader = "https://apis.google.com";
constexpr std::string_view google_static_content = "https://www.gstatic.com";
constexpr std::string_view google_rest_api = "https://www.googleapis.com";
constexpr std::string_view google_documents = "https://docs.google.com";
constexpr std::string_view google_drive = "https://drive.google.com";
constexpr std::string_view google_accounts = "https://accounts.google.com";

// Arguments fill the placeholders strictly in order, so a source added to one directive must go in
// at the matching position in the list. The first placeholder and the colon after it give the
// script source yelt-picker:.
std::string build_picker_policy() {
    return format_text(
        "default-src 'none'; script-src {}: {} {} {}; style-src 'unsafe-inline' {}; "
        "img-src data: blob: {} {}; connect-src {} {}; frame-src {} {} {}; base-uri 'none'; "
        "form-action 'none'",
        picker_scheme, deployment::picker_http_origin, google_script_loader, google_static_content,
        google_script_loader, deployment::google_subdomains,
        deployment::google_user_content_subdomains, google_rest_api, google_script_loader,
        google_documents, google_drive, google_accounts);
}

window::SchemeResponse file_answer(std::string_view type, std::string_view body) {
    // The nosniff header stops the browser from guessing a type, so the Content-Type passed in has
    // to be right.
    return window::SchemeResponse{200,
                                  {{"Content-Type", std::string(type)},
                                   {"X-Content-Type-Options", "nosniff"},
                                   {"Content-Security-Policy", picker_policy()}},
                                  std::vector<std::uint8_t>(body.begin(), body.end())};
}

}  // namespace

// Initialisation of a local static is thread-safe, and the returned reference stays valid until
// static destruction.
const std::string& picker_policy() {
    static const std::string policy = build_picker_policy();
    return policy;
}

window::SchemeResponse picker_answer(std::string_view uri) {
    std::string_view path = window::uri_path(uri);
    if (path.empty()) {
        path = "/";
    }
    if (path == picker_page_path) {
        return file_answer(picker_page_type, picker_page());
    }
    if (path == picker_script_path) {
        return file_answer(picker_script_type, picker_script());
    }
    return window::SchemeResponse{404, {}, {}};
}

void serve_picker_asset(const window::AppHandle&, window::SchemeRequest request,
                        window::SchemeResponder responder) {
    responder.respond(picker_answer(request.uri));
}

}  // namespace yelt::app
