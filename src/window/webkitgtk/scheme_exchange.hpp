#pragma once

#include <memory>

#include <webkit2/webkit2.h>

#include "window/scheme.hpp"
#include "window/webkitgtk/main_thread_queue.hpp"

namespace yelt::window::gtk {

// The method, address, headers and body of a request to a custom scheme.
SchemeRequest read_scheme_request(WebKitURISchemeRequest* request);

// Answers the request with the status, headers and body; on the window thread.
void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response);

// A responder that may answer from any thread: the answer is carried to the window thread.
SchemeResponder answer_later(WebKitURISchemeRequest* request,
                             const std::shared_ptr<MainThreadQueue>& queue);

}  // namespace yelt::window::gtk
