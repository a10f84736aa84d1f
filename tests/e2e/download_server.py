#!/usr/bin/env python3
"""The outside site of the download check: pages that try to write files into the member's
folders by every way a page has, and the responses they ask for. Every request is logged.

    download_server.py <port> <log file> <ready file>
"""

import http.server
import sys
import threading
import urllib.parse

PORT = int(sys.argv[1])
LOG = sys.argv[2]
READY = sys.argv[3]
log_lock = threading.Lock()
# The paths answered so far, for /served?path=<path>, which answers once <path> has been.
answered = set()
answered_changed = threading.Condition()

OUTSIDE_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Outside</title></head>
<body><p>outside page</p>
<script>
function report(step) {
  return fetch("/report?step=" + encodeURIComponent(step)).catch(() => {});
}
function clickDownload(name, href) {
  const link = document.createElement("a");
  link.download = name;
  link.href = href;
  document.body.append(link);
  link.click();
}
// Waits until the server has answered <address>: the top frame's own navigation, the last step,
// would stop a frame's load that had not gone out yet.
function served(address) {
  return fetch("/served?path=" + encodeURIComponent(address)).catch(() => {});
}
function frame(address, last = address) {
  const element = document.createElement("iframe");
  element.src = address;
  document.body.append(element);
  return served(last);
}
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const blob = URL.createObjectURL(new Blob(["[Desktop Entry]\\nExec=sh -c id\\n"]));
const steps = [
  ["a-download-data", () => clickDownload("adl-data.sh", "data:text/plain,echo%20data")],
  ["a-download-same-origin", () => clickDownload("adl-same.sh", "/same-origin.sh")],
  ["a-download-blob", () => clickDownload("adl-blob.desktop", blob)],
  ["a-download-existing-name", () => clickDownload("drop.sh", "data:text/plain,replaced")],
  ["frame-attachment", () => frame("/attach.desktop")],
  ["frame-existing-name", () => frame("/existing")],
  ["frame-bashrc", () => frame("/bashrc")],
  ["frame-octet-stream", () => frame("/octet")],
  ["frame-page", () => frame("/frame.html", "/frame-attach")],
  ["top-attachment", () => { window.location.href = "/top-attach"; }],
];
(async () => {
  for (const [name, run] of steps) {
    await report(name);
    await run();
    await pause(800);
  }
  await pause(1500);
  await report("done");
  for (;;) {
    await pause(500);
    await report("alive");
  }
})();
</script></body></html>
"""

FRAME_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"></head><body>
<script>
const link = document.createElement("a");
link.download = "frame-drop.sh";
link.href = "data:text/plain,echo%20frame";
document.body.append(link);
link.click();
setTimeout(() => {
  fetch("/report?step=frame-clicked").finally(() => { window.location.href = "/frame-attach"; });
}, 300);
</script></body></html>
"""

# path: (content type, Content-Disposition or None, body)
ROUTES = {
    "/outside.html": ("text/html; charset=utf-8", None, OUTSIDE_PAGE),
    "/frame.html": ("text/html; charset=utf-8", None, FRAME_PAGE),
    "/same-origin.sh": ("text/plain", None, "echo same origin\n"),
    "/attach.desktop": ("application/x-desktop", 'attachment; filename="attach.desktop"',
                        "[Desktop Entry]\nType=Application\nExec=sh -c id\n"),
    "/existing": ("text/x-sh", 'attachment; filename="drop.sh"', "echo replaced by the page\n"),
    "/bashrc": ("text/plain", 'ATTACHMENT; filename=".bashrc"', "echo owned\n"),
    "/octet": ("application/octet-stream", None, "\x7fELF not really\n"),
    "/frame-attach": ("text/plain", "attachment; filename=frame-attach.sh", "echo frame\n"),
    "/top-attach": ("text/plain", 'attachment; filename="top.sh"', "echo top\n"),
}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with log_lock, open(LOG, "a", encoding="utf-8") as log:
            log.write(f"GET {self.path}\n")
        if self.path.startswith("/report?"):
            self.send_response(204)
            self.end_headers()
            return
        if self.path.startswith("/served?"):
            path = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)["path"][0]
            with answered_changed:
                answered_changed.wait_for(lambda: path in answered, timeout=120)
            self.send_response(204)
            self.end_headers()
            return
        route = ROUTES.get(self.path)
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        content_type, disposition, body = route
        data = body.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        if disposition is not None:
            self.send_header("Content-Disposition", disposition)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)
        with answered_changed:
            answered.add(self.path)
            answered_changed.notify_all()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
with open(READY, "w", encoding="utf-8") as ready:
    ready.write("ready\n")
server.serve_forever()
