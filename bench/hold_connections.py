#!/usr/bin/env python3
"""Opens connections to a local HTTP server and holds them, for load measurements.

  hold_connections.py idle COUNT PORT PATH
      COUNT keep-alive connections, each after one answered GET PATH, then idle.
  hold_connections.py slow-body COUNT PORT PATH BYTES
      COUNT connections, each sending a POST PATH announcing a BYTES-byte form body and all of it
      but the last byte.

Prints "ready N" once N connections are held (fewer when the descriptor limit or the server stops
it: the reason goes to standard error), then holds them until SIGTERM or TIME_LIMIT seconds
(default 120) have passed.
"""
import os
import resource
import socket
import sys
import time

HOST = "127.0.0.1"
TIME_LIMIT = float(os.environ.get("TIME_LIMIT", "120"))
IO_TIMEOUT = 10.0


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def read_answer(sock):
    """Reads one answer with a Content-Length body; returns its status line."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the answer")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed within the body")
        body += chunk
    return head.split(b"\r\n")[0].decode()


def open_idle(port, path):
    sock = socket.create_connection((HOST, port), timeout=IO_TIMEOUT)
    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
    status = read_answer(sock)
    if " 200 " not in status + " ":
        raise ConnectionError(status)
    return sock


def open_slow_body(port, path, size):
    sock = socket.create_connection((HOST, port), timeout=IO_TIMEOUT)
    sock.sendall((f"POST {path} HTTP/1.1\r\nHost: {HOST}\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\n"
                  f"Content-Length: {size}\r\n\r\n").encode())
    sock.sendall(b"a" * (size - 1))
    return sock


def main():
    mode, count, port, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    raise_descriptor_limit()
    held = []
    try:
        for _ in range(count):
            if mode == "idle":
                held.append(open_idle(port, path))
            else:
                held.append(open_slow_body(port, path, int(sys.argv[5])))
    except OSError as error:
        print(f"stopped at {len(held)} connections: {error}", file=sys.stderr)
    print(f"ready {len(held)}", flush=True)
    time.sleep(TIME_LIMIT)
    for sock in held:
        sock.close()


if __name__ == "__main__":
    main()
