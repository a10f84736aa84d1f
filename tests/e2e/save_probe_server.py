#!/usr/bin/env python3
"""The outside site that the save probe's link names, on loopback over http. It answers the link
either without a document (204: the load starts and never commits, and the probe page stays) or
with a page of its own (main then shows an outside page). Every request is logged as
"<method> <path>".

    save_probe_server.py <http port> <log file> <ready file> no-content|page
"""

import sys

from loopback_site import LoggingHandler, serve

HTTP_PORT = int(sys.argv[1])
LOG = sys.argv[2]
READY = sys.argv[3]
ANSWER = sys.argv[4]

PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Outside</title></head>
<body><p>an outside page</p></body></html>
"""


class SaveProbeSite(LoggingHandler):
    log = LOG

    def do_GET(self):
        self.note(f"GET {self.path}")
        if ANSWER == "page":
            self.answer(200, PAGE, "text/html; charset=utf-8")
        else:
            self.answer(204)


if ANSWER not in ("no-content", "page"):
    sys.exit(f"save_probe_server.py: unknown answer {ANSWER}")
serve(SaveProbeSite, HTTP_PORT, READY)
