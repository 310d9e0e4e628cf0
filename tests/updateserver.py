#!/usr/bin/env python3
"""An update server on 127.0.0.1 for the update driver's tests.

Usage: updateserver.py ROOT LOG

Binds 127.0.0.1 on a free port, prints the port on one line and serves the
files beneath ROOT by their paths (a target in absolute form, as a proxy
forwards it, counts by its path); a missing file is a 404. Each request's
method and path are appended to LOG as one line before the reply, so that a
test can count what was fetched. Tests kill it by pid.
"""
import http.server
import os
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        with open(LOG, "a") as log:
            log.write("%s %s\n" % (self.command, path))
        file = os.path.normpath(os.path.join(ROOT, path.lstrip("/")))
        if not file.startswith(ROOT + os.sep) or not os.path.isfile(file):
            body = b"no such file"
            self.send_response(404)
        else:
            with open(file, "rb") as f:
                body = f.read()
            self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


ROOT = os.path.realpath(sys.argv[1])
LOG = sys.argv[2]
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
