#!/usr/bin/env python3
"""An HTTP/1.0 server on 127.0.0.1 for the web client's tests.

Usage: httptestserver.py [--tls CERT KEY] [--record FILE]

Binds 127.0.0.1 on a free port, prints the port on one line and serves
(with --tls over TLS, whose connections end without close_notify; with
--record the request line and header lines of each request are written to
FILE before the reply, and the name the client sent by SNI, or "-" for
none, to FILE.sni). A target in absolute form ("http://host:port/path")
counts by its path. Paths:
  /redirect/N        302 to the absolute /redirect/N-1; /redirect/0 is 200 "done"
  /redirect-expires  302 with an Expires header, to /size/10 (which has none)
  /relative          302 with the relative Location "/size/10"
  /nolocation        302 without a Location
  /notfound          404 with the body "missing page"
  /broken            500 with the body "server broke"
  /size/N[?...]      200 with N bytes (byte i is i % 251) and their Content-Length
  /query?...         200 whose body is the request target as received
  /echo              POST: 200 whose body is the request body; its
                     Content-Type comes back in X-Echo-Type
  /stall             reads until the client closes, sending nothing
  /short             200 announcing 100 bytes, sending 10 and closing
  /goto?URL          302 to URL, without a body
  /nolength/N        200 with N bytes and no Content-Length
HEAD works on every GET path (headers only). It serves at most 200
requests and gives up after 60 s without one; tests kill it by pid.
"""
import http.server
import sys


def body_of_size(n):
    return bytes(i % 251 for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def base(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def record(self):
        if RECORD:
            with open(RECORD, "w", encoding="latin-1") as f:
                f.write(self.requestline + "\r\n")
                for name, value in self.headers.items():
                    f.write("%s: %s\r\n" % (name, value))

    def target(self):
        path = self.path
        if path.startswith("http://"):
            slash = path.find("/", len("http://"))
            path = path[slash:] if slash >= 0 else "/"
        return path

    def do_GET(self):
        self.record()
        path = self.target()
        if path == "/stall":
            try:
                while self.connection.recv(1024):
                    pass
            except OSError:
                pass
            self.close_connection = True
            return
        if path.startswith("/redirect/"):
            n = int(path[len("/redirect/"):])
            if n == 0:
                self.reply(200, b"done")
            else:
                self.reply(302, b"", [("Location", "%s/redirect/%d" % (self.base(), n - 1))])
        elif path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x" * 10)
        elif path.startswith("/goto?"):
            self.reply(302, b"", [("Location", path[len("/goto?"):])])
        elif path.startswith("/nolength/"):
            self.send_response(200)
            self.end_headers()
            self.wfile.write(body_of_size(int(path[len("/nolength/"):])))
        elif path == "/redirect-expires":
            self.reply(302, b"", [("Location", self.base() + "/size/10"),
                                  ("Expires", "Thu, 01 Jan 2026 00:00:00 GMT")])
        elif path == "/relative":
            self.reply(302, b"", [("Location", "/size/10")])
        elif path == "/nolocation":
            self.reply(302, b"moved somewhere")
        elif path == "/notfound":
            self.reply(404, b"missing page", [("Content-Type", "text/plain")])
        elif path == "/broken":
            self.reply(500, b"server broke", [("Content-Type", "text/plain")])
        elif path.startswith("/size/"):
            self.reply(200, body_of_size(int(path[len("/size/"):].split("?")[0])),
                       [("Content-Type", "application/octet-stream")])
        elif path.startswith("/query"):
            self.reply(200, path.encode("latin-1"))
        else:
            self.reply(404, b"no such path")

    do_HEAD = do_GET

    def do_POST(self):
        self.record()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        self.reply(200, body, [("X-Echo-Type", self.headers.get("Content-Type", ""))])


RECORD = None


def main():
    global RECORD
    args = sys.argv[1:]
    tls = None
    while args:
        if args[0] == "--tls":
            tls, args = (args[1], args[2]), args[3:]
        elif args[0] == "--record":
            RECORD, args = args[1], args[2:]
        else:
            sys.exit("unknown argument " + args[0])
    server = Server(("127.0.0.1", 0), Handler)
    if tls:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls[0], tls[1])

        def note_sni(sslobj, name, ctx):
            if RECORD:
                with open(RECORD + ".sni", "w") as f:
                    f.write(name if name is not None else "-")

        context.sni_callback = note_sni
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.timeout = 60
    print(server.server_address[1], flush=True)
    for _ in range(200):
        server.handle_request()
        if server.timed_out:
            break


class Server(http.server.HTTPServer):
    timed_out = False

    def handle_timeout(self):
        self.timed_out = True


if __name__ == "__main__":
    main()
