#!/usr/bin/env python3
"""A UDP responder on 127.0.0.1 for the network layer's tests.

Binds 127.0.0.1 at the given port (0: any free one), prints the port on
one line and answers every datagram:
  reply       from the bound socket: the text "ZQ-RESPONDER", a 0 byte, "tail"
  wrong-port  from a second socket of another port only
  both        first from the second socket, then from the bound one
It serves at most 64 datagrams and gives up after 60 s without one; the
tests kill it by pid when they are done.
"""
import socket
import sys

ANSWER = b"ZQ-RESPONDER\0tail"


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    mode = sys.argv[2] if len(sys.argv) > 2 else "reply"
    bound = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    bound.bind(("127.0.0.1", port))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))
    bound.settimeout(60)
    print(bound.getsockname()[1], flush=True)
    for _ in range(64):
        try:
            _, peer = bound.recvfrom(65536)
        except socket.timeout:
            return
        if mode in ("wrong-port", "both"):
            other.sendto(ANSWER, peer)
        if mode in ("reply", "both"):
            bound.sendto(ANSWER, peer)


if __name__ == "__main__":
    main()
