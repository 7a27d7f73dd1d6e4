#!/usr/bin/env python3
"""The messages a subscriber saw (mosquitto_sub -v: "topic payload" a line) against what the
emulator sent (qmx-sim --trace): every channel's readings of a unit arrive in order, none missing
between the first and the last, with a well-formed payload.

  mqtt_vs_trace.py [--gaps] TRACE SUBSCRIBED TOPIC_BASE PORT CHANNELS UNIT...

Prints "readings N" (the readings matched on every channel) or the first fault, and exits 1 on a
fault. With --gaps, readings may be missing (a publisher that dropped them from its queue, as it
does while the broker is slow), but none may come out of order, twice or unsent: it prints
"readings N gaps G", G the readings missing on the channel that misses most."""
import json
import re
import sys

args = sys.argv[1:]
gaps_allowed = args[:1] == ["--gaps"]
if gaps_allowed:
    args = args[1:]
trace, subscribed, base, port, channels = args[:5]
units = args[5:]
channels = int(channels)
STATUS = {"ok": 1, "no value": 2, "over range": 3, "blank": 4}
TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")

sent = [[] for _ in range(channels)]
with open(trace) as f:
    for line in f:
        fields = line.rstrip("\n").split(",")
        if fields[0] != port:
            continue
        rng = int(fields[1 + 2 * channels])
        for c in range(channels):
            v, s = fields[1 + 2 * c], int(fields[2 + 2 * c])
            sent[c].append((float(v) if s == 1 else None, s, rng))

got = [[] for _ in range(channels)]
with open(subscribed, errors="replace") as f:
    for line in f:
        topic, _, payload = line.rstrip("\n").partition(" ")
        if not topic.startswith(base + "/CH") or not topic[len(base) + 3:].isdigit():
            continue  # not a channel's readings (its alarm states, ".../CH1/alarm")
        c = int(topic[len(base) + 3:]) - 1
        p = json.loads(payload)
        if set(p) != {"time", "value", "unit", "status", "range", "range_text"}:
            sys.exit(print(f"FAULT: {topic}: fields {sorted(p)}") or 1)
        if not TIME.match(p["time"]):
            sys.exit(print(f"FAULT: {topic}: time {p['time']!r}") or 1)
        if p["unit"] != units[c]:
            sys.exit(print(f"FAULT: {topic}: unit {p['unit']!r}, not {units[c]!r}") or 1)
        got[c].append((p["value"], STATUS.get(p["status"], 0), p["range"]))

matched = None
most_missing = 0
for c in range(channels):
    g, s = got[c], sent[c]
    if not g:
        sys.exit(print(f"FAULT: nothing on {base}/CH{c + 1}") or 1)
    if gaps_allowed:
        # Each message is the next one sent after the one before it that matches: in order, once.
        k = -1
        first = None
        for n, m in enumerate(g):
            k = next((i for i in range(k + 1, len(s)) if s[i] == m), None)
            if k is None:
                sys.exit(print(f"FAULT: CH{c + 1}: message {n + 1} of {len(g)} ({m}) was not sent after "
                               f"the one before it") or 1)
            first = k if first is None else first
        most_missing = max(most_missing, k - first + 1 - len(g))
        matched = len(g) if matched is None else min(matched, len(g))
        continue
    starts = [k for k in range(len(s) - len(g) + 1) if s[k:k + len(g)] == g]
    if not starts:
        # Where it goes wrong: the longest run found from the first message.
        first = next((k for k in range(len(s)) if s[k] == g[0]), None)
        if first is None:
            sys.exit(print(f"FAULT: CH{c + 1}: first message {g[0]} never sent") or 1)
        n = 0
        while n < len(g) and first + n < len(s) and s[first + n] == g[n]:
            n += 1
        sys.exit(print(f"FAULT: CH{c + 1}: message {n + 1} of {len(g)} is {g[n] if n < len(g) else None}, "
                       f"the unit sent {s[first + n] if first + n < len(s) else None}") or 1)
    matched = len(g) if matched is None else min(matched, len(g))
print(f"readings {matched} gaps {most_missing}" if gaps_allowed else f"readings {matched}")
