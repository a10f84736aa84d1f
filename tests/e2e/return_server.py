#!/usr/bin/env python3
"""The outside site of the return checks, on loopback. Over http, a page that goes straight back
to the page that came to it; over https (when a certificate is given), the page of a consent
window, which closes its own window. Every request is logged as "<method> <path>".

    return_server.py <http port> <log file> <ready file> [<https port> <certificate> <key>]
"""

import http.server
import os
import ssl
import sys
import threading
import urllib.parse

HTTP_PORT = int(sys.argv[1])
LOG = sys.argv[2]
READY = sys.argv[3]
SECURE = sys.argv[4:7] if len(sys.argv) >= 7 else None
log_lock = threading.Lock()

# Says that it is there, then goes back to the page it came from.
AWAY_PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Away</title></head>
<body><p>away page</p>
<script>
window.addEventListener("load", () => {
  fetch("/report?step=away-loaded").catch(() => {}).finally(() => {
    setTimeout(() => history.back(), 500);
  });
});
</script></body></html>
"""

# Closes its own window once it has said that it is there; says so again if it is still there.
CONSENT_PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Consent</title></head>
<body><p>consent page</p>
<script>
const report = (step) => fetch("/report?step=" + step).catch(() => {});
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
(async () => {
  await report("consent-loaded");
  await pause(1000);
  await report("closing");
  window.close();
  await pause(5000);
  await report("consent-still-here");
})();
</script></body></html>
"""


def note(line):
    with log_lock:
        with open(LOG, "a", encoding="utf-8") as log:
            log.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type="text/plain"):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if body and status != 204:
            self.wfile.write(body)

    def do_GET(self):
        note(f"GET {self.path}")
        path = urllib.parse.urlsplit(self.path).path
        if path == "/away":
            self.answer(200, AWAY_PAGE, "text/html; charset=utf-8")
        elif path == "/consent":
            self.answer(200, CONSENT_PAGE, "text/html; charset=utf-8")
        elif path == "/report":
            self.answer(204)
        else:
            self.answer(404, b"not here")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


plain = Server(("127.0.0.1", HTTP_PORT), Handler)
if SECURE is not None:
    secure = Server(("127.0.0.1", int(SECURE[0])), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(SECURE[1], SECURE[2])
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    threading.Thread(target=secure.serve_forever, daemon=True).start()
with open(READY + ".partial", "w", encoding="utf-8") as ready:
    ready.write("ready\n")
os.rename(READY + ".partial", READY)
plain.serve_forever()
