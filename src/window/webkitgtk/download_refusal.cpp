#include "window/webkitgtk/download_refusal.hpp"

#include <libsoup/soup.h>

namespace yelt::window::gtk {
namespace {

constexpr std::string_view attachment = "attachment";

// HTTP's optional white space, and the other ASCII blanks WebKit trims from header values.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool is_attachment_type(std::string_view type) {
    return type.size() == attachment.size() &&
           g_ascii_strncasecmp(type.data(), attachment.data(), attachment.size()) == 0;
}

// Runs before WebKit's own handler could pick a destination in the downloads folder; returning
// true without a destination keeps the download waiting, and the cancel ends it.
gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer) {
    webkit_download_cancel(download);
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), nullptr);
    webkit_download_cancel(download);
}

}  // namespace

void refuse_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started), nullptr);
}

bool ignore_download_response(WebKitResponsePolicyDecision* decision) {
    // WebKit saves exactly the responses marked as attachments; one of a type it cannot show is
    // already ignored by its own handler.
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers =
        response != nullptr ? webkit_uri_response_get_http_headers(response) : nullptr;
    if (headers == nullptr) {
        return false;
    }
    // Every line of the header, joined by ", "; the headers keep the text.
    const char* disposition = soup_message_headers_get_list(headers, "Content-Disposition");
    if (disposition == nullptr || !is_attachment_disposition(disposition)) {
        return false;
    }
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return true;
}

bool is_attachment_disposition(std::string_view value) {
    // A value is its type, then parameters after ";". A comma can also sit inside a quoted file
    // name; the pieces that makes are never the bare type, or refuse, which is the safe side.
    while (true) {
        auto comma = value.find(',');
        std::string_view one = value.substr(0, comma);
        if (is_attachment_type(trimmed(one.substr(0, one.find(';'))))) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        value.remove_prefix(comma + 1);
    }
}

}  // namespace yelt::window::gtk
