#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

namespace yelt::window::gtk {

// Web content never writes a file by itself: the program writes files only through its own
// commands. Two layers keep downloads out, for every web view of the context (windows, pop-ups
// and their frames alike):
// - a response that WebKit would turn into a download is ignored at its policy decision, so no
//   download starts from it;
// - every download that starts anyway (a link with the download attribute, a context-menu
//   action) is cancelled at once, and is never given a destination, so nothing is created.

// Cancels every download that `context` starts from now on.
void refuse_downloads(WebKitWebContext* context);

// Ignores a response that WebKit would save as a download, one marked as an attachment. True
// when the decision was taken here; false leaves it to WebKit as before.
bool ignore_download_response(WebKitResponsePolicyDecision* decision);

// True when a Content-Disposition value (several header lines joined by ", ") makes the
// response an attachment: one of its values has the type "attachment", in any case.
bool is_attachment_disposition(std::string_view value);

}  // namespace yelt::window::gtk
