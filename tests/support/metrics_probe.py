#!/usr/bin/env python3
"""Clients of a metrics endpoint and of Prometheus, for the end-to-end tests (loopback only).

  metrics_probe.py get URL                 the body of a GET (exit 1 when it fails or is not 200)
  metrics_probe.py sample URL NAME LABELS  the value of the sample NAME{LABELS} in the text at URL
  metrics_probe.py query URL EXPR          Prometheus: "labels value" lines of an instant query
  metrics_probe.py big HOST PORT           a request with a 1 MB body and one with a 1 MB header:
                                           one line each, "body 413 0.01s" or "header closed 0.02s"
  metrics_probe.py flood HOST PORT N HOLD  N connections opened and held HOLD seconds without a
                                           request: "opened O closed C answered A untaken U
                                           late_answered L open P": closed by the server within 20 s
                                           (at once, or after its time-out; A of them answered, which
                                           must not be), and of the U left (never taken by the server:
                                           the system's queue was full) those that a request then
                                           gets answered, and P that are still open after 20 s more
"""
import json
import resource
import select
import socket
import sys
import time
import urllib.parse
import urllib.request


def get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        if r.status != 200:
            raise RuntimeError(f"status {r.status}")
        return r.read().decode()


def sample(url, name, labels):
    wanted = f"{name}{{{labels}}} " if labels else f"{name} "
    for line in get(url).splitlines():
        if line.startswith(wanted):
            return line[len(wanted):]
    return None


def query(url, expr):
    answer = json.loads(get(url + "/api/v1/query?" + urllib.parse.urlencode({"query": expr})))
    if answer.get("status") != "success":
        raise RuntimeError(str(answer))
    for r in answer["data"]["result"]:
        labels = ",".join(f'{k}="{v}"' for k, v in sorted(r["metric"].items()))
        print(labels, r["value"][1])


def answer_of(s, seconds):
    """What the server does within SECONDS: its status code, "closed", or "open"."""
    s.settimeout(seconds)
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        return "open"
    except OSError:
        pass
    if data.startswith(b"HTTP/"):
        return data.split(b" ")[1].decode()
    return "closed"


def big(host, port):
    cases = {
        "body": b"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" + b"x" * 1048576,
        "header": b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Junk: " + b"x" * 1048576 + b"\r\n\r\n",
    }
    for name, request in cases.items():
        start = time.monotonic()
        s = socket.create_connection((host, port), timeout=10)
        s.setblocking(False)
        sent = 0
        # Sends while the server reads, stops when it answers or closes.
        while sent < len(request):
            readable, writable, _ = select.select([s], [s], [], 10)
            if readable or not writable:
                break
            try:
                sent += s.send(request[sent:sent + 65536])
            except OSError:
                break
        s.setblocking(True)
        print(name, answer_of(s, 10), f"{time.monotonic() - start:.2f}s", f"sent {sent}")
        s.close()


def closed_within(socks, seconds):
    """The sockets of SOCKS the server closes within SECONDS, and how many of them got a 200."""
    closed, answered = [], 0
    deadline = time.monotonic() + seconds
    pending = list(socks)
    while pending and time.monotonic() < deadline:
        readable, _, _ = select.select(pending[:1000], [], [], 0.5)
        for s in readable:
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if data.startswith(b"HTTP/1.1 200") or data.startswith(b"HTTP/1.0 200"):
                answered += 1
            if data:
                continue
            closed.append(s)
            pending.remove(s)
    return closed, answered


def flood(host, port, n, hold):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, n + 64)), hard))
    socks = []
    for _ in range(n):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect((host, port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            continue
        socks.append(s)
    opened = len(socks)
    time.sleep(hold)
    # Held without a request: each is closed at once (beyond the limit) or after the server's
    # time-out.
    closed, answered = closed_within(socks, 20)
    rest = [s for s in socks if s not in closed]
    # The ones the server never took (the system's queue was full, and the client was not told):
    # a request on them is reset, or, taken now, answered.
    for s in rest:
        try:
            s.send(b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        except OSError:
            pass
    late, late_answered = closed_within(rest, 20)
    for s in socks:
        s.close()
    print(f"opened {opened} closed {len(closed)} answered {answered} untaken {len(rest)} "
          f"late_answered {late_answered} open {len(rest) - len(late)}")


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    try:
        if cmd == "get":
            sys.stdout.write(get(args[0]))
        elif cmd == "sample":
            value = sample(*args)
            if value is None:
                return 1
            print(value)
        elif cmd == "query":
            query(*args)
        elif cmd == "big":
            big(args[0], int(args[1]))
        elif cmd == "flood":
            flood(args[0], int(args[1]), int(args[2]), float(args[3]))
    except (OSError, RuntimeError, ValueError) as e:
        print(f"{cmd}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
