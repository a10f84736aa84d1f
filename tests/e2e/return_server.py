#!/usr/bin/env python3
"""The outside site of the return checks, on loopback. Over http, a page that goes straight back
to the page that came to it; over https (when a certificate is given), the page of a consent
window, which closes its own window. Every request is logged as "<method> <path>".

    return_server.py <http port> <log file> <ready file> [<https port> <certificate> <key>]
"""

import sys
import urllib.parse

from loopback_site import LoggingHandler, serve

HTTP_PORT = int(sys.argv[1])
LOG = sys.argv[2]
READY = sys.argv[3]
SECURE = sys.argv[4:7] if len(sys.argv) >= 7 else None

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


class Handler(LoggingHandler):
    log = LOG

    def answer(self, status, body=b"", content_type="text/plain", headers=()):
        super().answer(status, body, content_type, [("Cache-Control", "no-store"), *headers])

    def do_GET(self):
        self.note(f"GET {self.path}")
        path = urllib.parse.urlsplit(self.path).path
        if path == "/away":
            self.answer(200, AWAY_PAGE, "text/html; charset=utf-8")
        elif path == "/consent":
            self.answer(200, CONSENT_PAGE, "text/html; charset=utf-8")
        elif path == "/report":
            self.answer(204)
        else:
            self.answer(404, b"not here")


serve(Handler, HTTP_PORT, READY, (int(SECURE[0]), SECURE[1], SECURE[2]) if SECURE else None)
