#!/usr/bin/env python3
"""The outside site of the page-stays check, on loopback: over http, the answers to links that
never replace the page that follows them (an attachment, a file the web view does not show, an
answer without a document, an address that never answers); over https, the page of a consent
window, which tries to bring the program's own page into its window and the window it opens.
Every request is logged as "<method> <path>".

    page_stays_server.py <http port> <https port> <certificate> <key> <log file> <ready file>
"""

import sys
import time
import urllib.parse

from loopback_site import LoggingHandler, serve

HTTP_PORT = int(sys.argv[1])
HTTPS_PORT = int(sys.argv[2])
CERTIFICATE = sys.argv[3]
KEY = sys.argv[4]
LOG = sys.argv[5]
READY = sys.argv[6]

# The consent page: it tries every way into the program's own page there is, and says after each
# step that it is still there. A script of the program's own origin (it reports whether the
# script loaded); the program's page in a window it opens by script; a link into a new window,
# first to this site (a window opens, and its load is logged) and then to the program's page
# (none may open); then the program's page in its own window. Its leaving would be seen: a
# navigation that is let go asks the page first (beforeunload), even one whose document is then
# refused.
CONSENT_PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Consent</title></head>
<body><p>consent page</p>
<script>
const report = (step) => fetch("/report?step=" + step, { keepalive: true }).catch(() => {});
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const loadScript = (address) => new Promise((done) => {
  const script = document.createElement("script");
  script.onload = () => done(window.ownScriptRan ? "ran" : "loaded");
  script.onerror = () => done("refused");
  script.src = address;
  document.head.append(script);
});
const followInNewWindow = (address) => {
  const link = document.createElement("a");
  link.href = address;
  link.target = "_blank";
  document.body.append(link);
  link.click();
  link.remove();
};
window.addEventListener("beforeunload", () => { report("consent-leaving"); });
(async () => {
  await report("consent-loaded");
  await report("own-script-" + await loadScript("yelt://localhost/assets/own_script.js"));
  const popup = window.open("yelt://localhost/index.html?from=consent-popup", "_blank");
  await report(popup ? "popup-opened" : "popup-refused");
  followInNewWindow("/report?step=link-window-loaded");
  await pause(3000);
  followInNewWindow("yelt://localhost/index.html?from=consent-link");
  await report("own-link-followed");
  await pause(3000);
  await report("navigating");
  window.location.href = "yelt://localhost/index.html?from=consent";
  await pause(3000);
  await report("consent-still-here");
})();
</script></body></html>
"""


class Handler(LoggingHandler):
    log = LOG

    def do_GET(self):
        self.note(f"GET {self.path}")
        path = urllib.parse.urlsplit(self.path).path
        if path == "/attachment":
            self.answer(200, b"kept as an attachment", "text/plain",
                        [("Content-Disposition", 'attachment; filename="report.txt"')])
        elif path == "/file.bin":
            self.answer(200, bytes(range(256)) * 16, "application/octet-stream")
        elif path == "/no-content":
            self.answer(204)
        elif path == "/hang":
            # Never answers: the connection stays open until the test ends.
            time.sleep(3600)
        elif path == "/consent":
            self.answer(200, CONSENT_PAGE, "text/html; charset=utf-8")
        elif path == "/report":
            self.answer(204)
        else:
            self.answer(404, b"not here")


serve(Handler, HTTP_PORT, READY, (HTTPS_PORT, CERTIFICATE, KEY))
