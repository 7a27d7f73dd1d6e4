#!/usr/bin/env python3
# scripts/soak_check.py on small work folders made here, one fault at a time: each figure that
# must be 0 counts the fault it is for, and a clean folder gives zeros.
import os, subprocess, sys, tempfile

CHECK = sys.argv[1]
HEAD = "model,QMX-101\r\nport,COM201\r\nfirmware,1.00\r\ninterval_ms,100\r\n\r\ntime,ch1,status1,range\r\n"
# Europe/Berlin's clocks go back at 2027-10-31 03:00 CEST: 02:00-03:00 comes twice.
GOOD = [
    ("2027-10-31T02:59:59.800+02:00", "1.5,1,2"),
    ("2027-10-31T02:59:59.900+02:00", "1.6,1,2"),
    ("2027-10-31T02:00:00.000+01:00", "1.7,1,2"),
    ("2027-10-31T02:00:00.100+01:00", "1.8,1,2"),
]
SENT = ["1.5,1,2", "1.6,1,2", "1.7,1,2", "1.8,1,2"]


def run(rows, sent=SENT, unplugs=(), traces=None):
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "app"))
        os.makedirs(os.path.join(work, "trace"))
        with open(os.path.join(work, "app", "QMX-101_271031025959.csv"), "w", newline="") as f:
            f.write(HEAD + "".join("%s,%s\r\n" % r for r in rows))
        for n, part in enumerate(traces or [sent]):
            with open(os.path.join(work, "trace", "COM201.%03d" % (n + 1)), "w") as f:
                f.write("".join("COM201,%s\n" % s for s in part))
        with open(os.path.join(work, "unplugs.txt"), "w") as f:
            f.write("".join("201 %d\n" % (1800000000 + i) for i in range(len(unplugs))))
        open(os.path.join(work, "samples.txt"), "w").close()
        out = subprocess.run([CHECK, work, "0", "0", "0"], capture_output=True, text=True)
        return out.returncode, dict(l.split(": ", 1) for l in out.stdout.splitlines())


GAP = ("2027-10-31T02:00:05.000+01:00", ",0,")
cases = [
    ("clean", GOOD, {}, {}, 0),
    ("a reading missing", GOOD[:1] + GOOD[2:], {}, {"soak.rows_lost": "1"}, 1),
    ("a row nobody sent", GOOD + [("2027-10-31T02:00:00.200+01:00", "9.9,1,2")], {}, {"soak.rows_foreign": "1"}, 1),
    ("the summer offset kept after the change", GOOD[:2] + [("2027-10-31T02:00:00.000+02:00", "1.7,1,2")] + GOOD[3:],
     {}, {"soak.wall_time_errors": "1"}, 1),
    ("not a time", GOOD[:3] + [("2027-10-31 02:00:00", "1.8,1,2")], {}, {"soak.wall_time_errors": "1"}, 1),
    ("unplugged, back: a gap, then rows", GOOD + [GAP, ("2027-10-31T02:00:05.100+01:00", "2.0,1,2")],
     {"unplugs": [1], "traces": [SENT, ["2.0,1,2"]]}, {"soak.reconnects": "1", "soak.reconnects_missed": "0",
                                                        "soak.rows_lost": "0"}, 0),
    ("unplugged, never back in the log", GOOD, {"unplugs": [1]}, {"soak.reconnects_missed": "1"}, 1),
]
failed = 0
for what, rows, extra, want, code in cases:
    got_code, got = run(rows, **extra)
    expected = {"soak.rows_lost": "0", "soak.rows_foreign": "0", "soak.wall_time_errors": "0",
                "soak.reconnects_missed": "0"}
    expected.update(want)
    wrong = {k: (got.get(k), v) for k, v in expected.items() if got.get(k) != v}
    if what != "clean" and got.get("soak.rows_logged", "0") == "0":
        wrong["soak.rows_logged"] = (got.get("soak.rows_logged"), "> 0")
    # The offsets of both sides are seen in every case: a clean run exits 0.
    if got_code != code:
        wrong["exit"] = (got_code, code)
    if wrong:
        failed += 1
        print("FAIL %s: %s" % (what, wrong))
    else:
        print("ok   %s" % what)
sys.exit(1 if failed else 0)
