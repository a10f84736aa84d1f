"""What the end-to-end tests' outside sites share: a request handler that logs every request as
"<method> <path>" to a file and answers with a body, and serving it on loopback over http and,
when a certificate is given, over https too, with a ready file once both listen."""

import http.server
import os
import ssl
import threading

_log_lock = threading.Lock()


class LoggingHandler(http.server.BaseHTTPRequestHandler):
    """Set `log` to the log file's path; subclasses answer in do_GET through `answer`."""

    log = None

    def log_message(self, *args):
        pass

    def note(self, line):
        with _log_lock:
            with open(self.log, "a", encoding="utf-8") as log:
                log.write(line + "\n")

    def answer(self, status, body=b"", content_type="text/plain", headers=()):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if body and status != 204:
            self.wfile.write(body)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def serve(handler, http_port, ready, secure=None):
    """Serves `handler` on 127.0.0.1 at `http_port`, and at secure = (port, certificate, key) over
    https; writes the ready file once both listen, then serves until killed."""
    plain = _Server(("127.0.0.1", http_port), handler)
    if secure is not None:
        port, certificate, key = secure
        tls = _Server(("127.0.0.1", port), handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        tls.socket = context.wrap_socket(tls.socket, server_side=True)
        threading.Thread(target=tls.serve_forever, daemon=True).start()
    with open(ready + ".partial", "w", encoding="utf-8") as written:
        written.write("ready\n")
    os.rename(ready + ".partial", ready)
    plain.serve_forever()
