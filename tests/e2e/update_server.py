#!/usr/bin/env python3
"""The update server of the updater check, over HTTPS on a loopback port the system picks:
/feed answers the feed file, /package the package file, in parts when a range is asked for.
Both files are read at each request, so the test changes what is served by replacing them.
The feed is answered only while the gate file exists: until the test opens it, a program that
checks for updates waits, showing what it showed before the check. Every request is logged.

    update_server.py <certificate> <key> <feed> <package> <gate> <log file> <ready file>

The ready file receives the port once the server listens.
"""

import http.server
import os
import re
import ssl
import sys
import threading
import time

CERTIFICATE, KEY, FEED, PACKAGE, GATE, LOG, READY = sys.argv[1:8]
log_lock = threading.Lock()
RANGE = re.compile(r"bytes=(\d+)-(\d*)$")


def log(text):
    with log_lock, open(LOG, "a", encoding="utf-8") as out:
        out.write(text + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        asked = self.headers.get("Range", "")
        log(f"GET {self.path} {asked}".rstrip())
        if self.path == "/feed":
            # The program's check runs while this waits; its time limit is far longer than the
            # test's own wait for the gate.
            deadline = time.monotonic() + 600
            while not os.path.exists(GATE) and time.monotonic() < deadline:
                time.sleep(0.1)
            with open(FEED, "rb") as feed:
                self.answer(200, feed.read(), "application/json")
            return
        if self.path != "/package":
            self.answer(404, b"not found", "text/plain")
            return
        with open(PACKAGE, "rb") as package:
            whole = package.read()
        match = RANGE.match(asked)
        if not match:
            self.answer(200, whole, "application/octet-stream")
            return
        first = int(match.group(1))
        last = min(int(match.group(2)) if match.group(2) else len(whole) - 1, len(whole) - 1)
        if first > last:
            self.answer(416, b"", "application/octet-stream",
                        [("Content-Range", f"bytes */{len(whole)}")])
            return
        self.answer(206, whole[first:last + 1], "application/octet-stream",
                    [("Content-Range", f"bytes {first}-{last}/{len(whole)}")])


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERTIFICATE, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(READY + ".partial", "w", encoding="utf-8") as ready:
    ready.write(str(server.server_address[1]))
os.rename(READY + ".partial", READY)
server.serve_forever()
