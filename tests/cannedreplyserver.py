#!/usr/bin/env python3
"""A TCP server on 127.0.0.1 that replays fixed reply bytes.

Usage: cannedreplyserver.py REPLY-FILE RECORD-FILE MODE

Binds 127.0.0.1 on a free port and prints the port on one line. For each
connection (at most 50) it reads the request through the blank line and
the body its Content-Length announces, writes those bytes to RECORD-FILE
(before answering), reads REPLY-FILE afresh (a test may change it
between connections), then acts by MODE:
  reply  sends the bytes of REPLY-FILE and closes
  hold   sends the bytes of REPLY-FILE and keeps the connection open
  stall  sends nothing and keeps the connection open
  close  closes at once without a reply
  slam   closes right after accepting, reading nothing (RECORD-FILE is
         left alone)
A connection kept open ends when the client closes it, or after 60 s. The
server gives up after 60 s without a connection; tests kill it by pid.
"""
import socket
import sys


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            try:
                length = int(value.strip())
            except ValueError:
                length = 0
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head + b"\r\n\r\n" + rest


def wait_for_close(conn):
    conn.settimeout(60)
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def main():
    reply_file, record_file, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(5)
    listener.settimeout(60)
    print(listener.getsockname()[1], flush=True)
    for _ in range(50):
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        conn.settimeout(60)
        if mode == "slam":
            conn.close()
            continue
        try:
            request = read_request(conn)
            with open(reply_file, "rb") as f:
                reply = f.read()
            with open(record_file, "wb") as f:
                f.write(request)
            if mode in ("reply", "hold"):
                conn.sendall(reply)
            if mode in ("hold", "stall"):
                wait_for_close(conn)
        except OSError:
            pass
        conn.close()


if __name__ == "__main__":
    main()
