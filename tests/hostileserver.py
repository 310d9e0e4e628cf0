#!/usr/bin/env python3
"""Hostile HTTP peers on 127.0.0.1 for the web client's tests.

Usage: hostileserver.py MODE [SIZE [AFTER]] [--tls CERT KEY]

Binds 127.0.0.1 on a free port, prints the port on one line, then serves
each connection on its own thread (with --tls over TLS, whose connections
end without close_notify). Every mode reads the request through its blank
line first. MODE:
  endless-headers  a status line, then header lines of 100 bytes without
                   end, as fast as the client takes them
  nul-stream       NUL bytes without end (a proxy's answer to CONNECT)
  trickle          a whole reply announcing SIZE body bytes, one byte
                   every 20 ms
  drip             a whole reply announcing SIZE body bytes: its first
                   AFTER bytes (status and header lines included) at once,
                   then one byte a second
  huge             200 with a Content-Length of SIZE and SIZE bytes
  huge-nolength    200 without a Content-Length, SIZE bytes, then close
A connection ends when the client closes it. The server gives up after
120 s without a connection; tests kill it by pid.
"""
import socket
import sys
import threading
import time

BLOCK = bytes(i % 251 for i in range(1 << 20))


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return
        data += chunk


def send_size(conn, size):
    while size > 0:
        piece = BLOCK[:min(size, len(BLOCK))]
        conn.sendall(piece)
        size -= len(piece)


def serve(conn, mode, size, after):
    try:
        read_request(conn)
        if mode == "endless-headers":
            conn.sendall(b"HTTP/1.0 200 OK\r\n")
            line = b"X-Pad: " + b"p" * 91 + b"\r\n"
            while True:
                conn.sendall(line * 64)
        elif mode == "nul-stream":
            while True:
                conn.sendall(b"\0" * 4096)
        elif mode == "trickle":
            reply = b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % size + BLOCK[:size]
            for i in range(len(reply)):
                conn.sendall(reply[i:i + 1])
                time.sleep(0.02)
        elif mode == "drip":
            reply = b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % size + BLOCK[:size]
            conn.sendall(reply[:after])
            for i in range(after, len(reply)):
                conn.sendall(reply[i:i + 1])
                time.sleep(1)
        elif mode == "huge":
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % size)
            send_size(conn, size)
        elif mode == "huge-nolength":
            conn.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
            send_size(conn, size)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    args = sys.argv[1:]
    tls = None
    if "--tls" in args:
        at = args.index("--tls")
        tls = args[at + 1:at + 3]
        del args[at:at + 3]
    mode = args[0]
    size = int(args[1]) if len(args) > 1 else 0
    after = int(args[2]) if len(args) > 2 else 0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.settimeout(120)
    context = None
    if tls:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls[0], tls[1])
    print(listener.getsockname()[1], flush=True)
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        if context is not None:
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except OSError:
                conn.close()
                continue
        threading.Thread(target=serve, args=(conn, mode, size, after), daemon=True).start()


if __name__ == "__main__":
    main()
