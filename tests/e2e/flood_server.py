#!/usr/bin/env python3
"""The outside host of the bridge flood check: a page, framed by the application's own page,
that looks for the bridge's channel in itself and in children of its own and posts large
messages through any it finds. Every request is logged.

    flood_server.py <port> <log file> <ready file>
"""

import http.server
import sys
import threading

PORT = int(sys.argv[1])
LOG = sys.argv[2]
READY = sys.argv[3]
log_lock = threading.Lock()

# The outside frame makes children that share its origin: one sandboxed without scripts (its own
# scripts never run, so nothing of the web process runs in it either, but the frame reaches into
# it), a sandboxed srcdoc one, one sandboxed inside that first one, and a plain one. It looks for
# the bridge's channel in each of them and in itself, tries to hand a call to the top page's
# bridge, posts large object graphs and large texts through every channel it found, and hands
# large calls to each of its realms as the own page's bridge hands them to the bridge's world.
FLOOD_PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"></head><body><p>outside frame</p>
<script>
const report = (step) => fetch("/report?step=" + encodeURIComponent(step)).catch(() => {});
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
// Waits for the child's document by looking at it: a document without scripts runs no listener,
// not even one of this frame.
const child = async (parent, attributes) => {
  const frame = parent.createElement("iframe");
  for (const [name, value] of Object.entries(attributes)) {
    frame.setAttribute(name, value);
  }
  parent.body.append(frame);
  const loaded = () => {
    const doc = frame.contentDocument;
    return doc !== null && doc.readyState === "complete" && doc.body !== null &&
           doc.body.textContent !== "";
  };
  while (!loaded()) {
    await pause(50);
  }
  return frame;
};
(async () => {
  const sandboxed = await child(document, { sandbox: "allow-same-origin", src: "/child.html" });
  const srcdoc = await child(document, { sandbox: "allow-same-origin", srcdoc: "<p>srcdoc</p>" });
  const nested = await child(sandboxed.contentDocument,
                             { sandbox: "allow-same-origin", src: "/child.html" });
  const plain = await child(document, { src: "/child.html" });
  const realms = [["frame", window], ["sandboxed", sandboxed.contentWindow],
                  ["srcdoc", srcdoc.contentWindow], ["nested", nested.contentWindow],
                  ["plain", plain.contentWindow]];
  const channels = [];
  for (const [name, realm] of realms) {
    const handlers = realm.webkit && realm.webkit.messageHandlers;
    const channel = handlers && handlers.yelt;
    const present = Boolean(channel) && typeof channel.postMessage === "function";
    await report((present ? "channel-present-" : "channel-absent-") + name);
    if (present) {
      channels.push([name, channel]);
    }
  }
  // The top page's bridge takes its calls as events of the top window, out of this frame's reach.
  try {
    const detail = JSON.stringify({ call: 1, command: "export_text", payload: "{}" });
    window.top.dispatchEvent(new CustomEvent("yelt-bridge:call", { detail }));
    await report("top-event-sent");
  } catch (error) {
    await report("top-event-refused");
  }
  await report("realms-ready");
  // The test measures the window from now on.
  await pause(3000);
  const post = async (what, message) => {
    for (const [name, channel] of channels) {
      try {
        channel.postMessage(message);
      } catch (error) {
        await report("post-threw-" + name);
      }
    }
    await report("posted-" + what);
  };
  for (let round = 0; round < 4; round += 1) {
    await post("graph-" + round, Array.from({ length: 2e6 }, (_, i) => ({ i })));
  }
  const big = "x".repeat(64 * 1024 * 1024);
  for (let round = 0; round < 4; round += 1) {
    await post("text-" + round, { command: "export_text", payload: big, key: "not-the-key" });
  }
  // Calls handed over the way the top page's bridge hands them to the bridge's world, in every
  // realm of this frame: no script of that world runs here, so none is answered.
  for (const [name, realm] of realms) {
    realm.addEventListener("yelt-bridge:answer", () => report("answered-" + name));
  }
  for (let round = 0; round < 4; round += 1) {
    for (const [name, realm] of realms) {
      const detail = JSON.stringify({ call: round, command: "export_text", payload: big });
      realm.dispatchEvent(new realm.CustomEvent("yelt-bridge:call", { detail }));
    }
    await report("handed-" + round);
  }
  await pause(1000);
  await report("done");
})();
</script></body></html>
"""
CHILD_PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"></head><body><p>child of the outside frame</p>
<script>fetch("/report?step=child-script-ran");</script></body></html>
"""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with log_lock, open(LOG, "a", encoding="utf-8") as log:
            log.write(f"GET {self.path}\n")
        pages = {"/flood.html": FLOOD_PAGE, "/child.html": CHILD_PAGE}
        body = pages.get(self.path, b"ok")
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
