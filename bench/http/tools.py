#!/usr/bin/env python3
"""Helpers of bench/http/run, loopback only.

  tools.py reply PORT                 the raw reply of GET /health
  tools.py credentials PORT DATA_ROOT an API key made through the owner's routes
  tools.py slow PORT SECONDS          holds 200 silent and 200 trickling
                                      connections until SECONDS have passed
"""
import json
import os
import selectors
import socket
import sys
import time

API_BASE = "/g7c5f3b81d6e2"


def exchange(port, request, timeout=10):
    with socket.create_connection(("127.0.0.1", port), timeout) as connection:
        connection.sendall(request)
        reply = b""
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                return reply
            reply += chunk


def post(port, route, token, body):
    data = json.dumps(body).encode()
    request = (
        f"POST {API_BASE}/{route} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {token}\r\n"
        f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n\r\n"
    ).encode() + data
    reply = exchange(port, request)
    head, _, payload = reply.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 200 "):
        raise SystemExit(f"bench/http: {route} failed: {head[:60]!r}")
    return json.loads(payload)


def credentials(port, data_root):
    with open(os.path.join(data_root, "data", "owner.json")) as identity:
        token = json.load(identity)["token"]
    post(port, "projectCreate", token, {"name": "Bench"})
    print(post(port, "adminApiKeyCreate", token, {"label": "Bench"})["apiKey"])


def slow(port, seconds):
    """200 connections that send nothing and 200 that send one header byte a
    second; each one the server closes is opened again at once."""
    end = time.monotonic() + seconds
    opening = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    slots = [{"trickle": i >= 200, "sock": None, "next": 0.0} for i in range(400)]
    selector = selectors.DefaultSelector()
    reopened = 0

    def open_slot(slot):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        sock.connect_ex(("127.0.0.1", port))
        slot["sock"] = sock
        slot["opened"] = False
        selector.register(sock, selectors.EVENT_READ | selectors.EVENT_WRITE, slot)

    def close_slot(slot):
        selector.unregister(slot["sock"])
        slot["sock"].close()
        slot["sock"] = None

    for slot in slots:
        open_slot(slot)
    while time.monotonic() < end:
        for key, events in selector.select(timeout=0.1):
            slot = key.data
            sock = slot["sock"]
            if events & selectors.EVENT_READ:
                close_slot(slot)  # a refusal or a close: open another
                reopened += 1
                open_slot(slot)
                continue
            if events & selectors.EVENT_WRITE and not slot["opened"]:
                slot["opened"] = True
                selector.modify(sock, selectors.EVENT_READ, slot)
                if slot["trickle"]:
                    try:
                        sock.send(opening)
                    except OSError:
                        pass
                    slot["next"] = time.monotonic() + 1
        now = time.monotonic()
        for slot in slots:
            if slot["trickle"] and slot["sock"] is not None and slot["opened"] and now >= slot["next"]:
                try:
                    slot["sock"].send(b"x")
                except OSError:
                    pass
                slot["next"] = now + 1
    for slot in slots:
        if slot["sock"] is not None:
            slot["sock"].close()
    print(f"slow clients: 400 held, {reopened} reopened after the server closed them", file=sys.stderr)


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "reply":
        sys.stdout.buffer.write(exchange(int(sys.argv[2]), b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
    elif command == "credentials":
        credentials(int(sys.argv[2]), sys.argv[3])
    elif command == "slow":
        slow(int(sys.argv[2]), float(sys.argv[3]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
