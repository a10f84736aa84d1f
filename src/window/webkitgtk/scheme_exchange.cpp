/*
 * Translates between WebKit's custom scheme requests and the program's own request and response
 * types. An incoming request is copied out whole, body included, and an answer is turned into a
 * WebKit response over an in-memory stream. An answer given on another thread goes through the
 * main thread queue, which then finishes the request.
 */
#include "window/webkitgtk/scheme_exchange.hpp"

#include <libsoup/soup.h>

#include <strings.h>

#include "window/webkitgtk/glib_ref.hpp"

namespace yelt::window::gtk {
namespace {

// Request bodies of the custom schemes are small (form posts of the application's own pages).
constexpr gsize body_limit = 16 * 1024 * 1024;

// Reads in chunks of up to 16384 bytes until the stream ends, a read fails, or the next chunk
// would pass the limit; what was gathered before that is returned. 1024 full chunks make exactly
// 16777216 bytes and still fit, while one byte more ends the loop.
std::vector<std::uint8_t> read_body(GInputStream* stream) {
    std::vector<std::uint8_t> body;
    // A request without a body has no stream and reads as an empty body.
    if (stream == nullptr) {
        return body;
    }
    std::uint8_t chunk[16 * 1024];
    for (;;) {
        GError* raw_error = nullptr;
        gssize read = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, &raw_error);
        GErrorPtr error(raw_error);
        if (read <= 0 || body.size() + static_cast<gsize>(read) > body_limit) {
            break;
        }
        body.insert(body.end(), chunk, chunk + read);
    }
    return body;
}

}  // namespace

SchemeRequest read_scheme_request(WebKitURISchemeRequest* request) {
    SchemeRequest incoming;
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) {
        incoming.method = method;
    }
    incoming.uri = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer list) {
                static_cast<HeaderList*>(list)->emplace_back(name, value);
            },
            &incoming.headers);
    }
    auto body = adopt(webkit_uri_scheme_request_get_http_body(request));
    incoming.body = read_body(body.get());
    return incoming;
}

void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
    // g_bytes_new copies the body, so WebKit can go on reading the stream after the caller's
    // response is gone.
    auto bytes = std::unique_ptr<GBytes, decltype(&g_bytes_unref)>(
        g_bytes_new(response.body.data(), response.body.size()), &g_bytes_unref);
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto answer = adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                          nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        // Header names compare without regard to case. The content type is set on the response
        // itself as well as kept among the headers.
        if (strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
        }
        // Appending keeps repeated names, so two headers of the same name both reach the page.
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

SchemeResponder answer_later(WebKitURISchemeRequest* request,
                             const std::shared_ptr<MainThreadQueue>& queue) {
    // One reference travels with the answer and is dropped on the window thread; when the loop
    // has ended the request goes with the process.
    g_object_ref(request);
    // Held weakly, so a pending responder does not prolong the queue's life; once the queue is
    // gone, an answer does nothing.
    std::weak_ptr<MainThreadQueue> weak = queue;
    return SchemeResponder([weak, request](SchemeResponse response) {
        if (auto target = weak.lock()) {
            target->post([request, response = std::move(response)] {
                finish_scheme_request(request, response);
                g_object_unref(request);
            });
        }
    });
}

}  // namespace yelt::window::gtk
