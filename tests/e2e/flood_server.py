#!/usr/bin/env python3
"""The outside host of the bridge flood check: a page, framed by the application's own page,
that posts large messages to the bridge's channel without the launch key. Every request is
logged.

    flood_server.py <port> <log file> <ready file>
"""

import http.server
import sys
import threading

PORT = int(sys.argv[1])
LOG = sys.argv[2]
READY = sys.argv[3]
log_lock = threading.Lock()

FLOOD_PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"></head><body><p>outside frame</p>
<script>
const report = (step) => fetch("/report?step=" + encodeURIComponent(step)).catch(() => {});
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
(async () => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.yelt;
  await report(channel && typeof channel.postMessage === "function" ? "channel-present"
                                                                     : "channel-absent");
  // The browser's own postMessage reads "[native code]"; one put in its place does not.
  await report(/\\[native code\\]/.test(String(channel && channel.postMessage)) ? "post-native"
                                                                               : "post-replaced");
  // The test measures the window from now on.
  await pause(3000);
  const big = "x".repeat(64 * 1024 * 1024);
  for (let i = 0; i < 12; i += 1) {
    try {
      channel.postMessage({ command: "export_text", payload: big, key: "not-the-key" });
    } catch (error) {
      await report("post-threw");
    }
    await report("posted-" + i);
  }
  await report("done");
})();
</script></body></html>
"""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with log_lock, open(LOG, "a", encoding="utf-8") as log:
            log.write(f"GET {self.path}\n")
        body = FLOOD_PAGE if self.path == "/flood.html" else b"ok"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
with open(READY, "w", encoding="utf-8") as ready:
    ready.write("ready\n")
server.serve_forever()
