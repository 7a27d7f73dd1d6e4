#!/usr/bin/env python3
"""A registered port that relays an emulated unit and damages some of its frames on the way.

  corrupting_relay.py FROM TO EVERY     e.g. COM252 COM253 5

Opens the unit that qmx-sim serves as FROM (as a program would), registers a pseudo-terminal of
its own as TO in $XDG_RUNTIME_DIR/qmxcontrol/ports, and passes the bytes both ways; in every
EVERY-th frame from the unit (a frame begins with A5 5A) the type byte is flipped, so the frame
fails its checksum. Prints the frames it damaged on SIGTERM."""
import os
import select
import signal
import sys
import tty

src, dst, every = sys.argv[1], sys.argv[2], int(sys.argv[3])
folder = os.path.join(os.environ["XDG_RUNTIME_DIR"], "qmxcontrol", "ports")
entry = dict(line.split("=", 1) for line in open(os.path.join(folder, src)).read().split())
unit = os.open(entry["device"], os.O_RDWR | os.O_NOCTTY)
tty.setraw(unit)
master, slave = os.openpty()
tty.setraw(slave)
tty.setraw(master)
tmp = os.path.join(folder, "." + dst)
with open(tmp, "w") as f:
    f.write(f"device={os.ttyname(slave)}\nvendor={entry['vendor']}\nproduct={entry['product']}\nowner={os.getpid()}\n")
os.rename(tmp, os.path.join(folder, dst))
frames = damaged = 0
running = True


def stop(*_):
    global running
    running = False


signal.signal(signal.SIGTERM, stop)
prev = 0
while running:
    try:
        readable, _, _ = select.select([unit, master], [], [], 0.5)
    except InterruptedError:
        continue
    if master in readable:
        data = os.read(master, 4096)
        os.write(unit, data)
    if unit in readable:
        data = bytearray(os.read(unit, 4096))
        for i in range(len(data)):
            if data[i] == 0x5A and (prev if i == 0 else data[i - 1]) == 0xA5:
                frames += 1
                if frames % every == 0 and i + 1 < len(data):
                    data[i + 1] ^= 0xFF
                    damaged += 1
        prev = data[-1] if data else prev
        os.write(master, bytes(data))
os.unlink(os.path.join(folder, dst))
print(f"damaged {damaged} of {frames}")
