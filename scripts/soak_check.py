#!/usr/bin/env python3
# The soak's figures from what it left in its work folder (scripts/soak):
#   soak_check.py WORK MINUTES APP_EXIT CTL_EXIT
# WORK holds app/*.csv (the program's logs), ctl.csv (qmxctl's), trace/COMn.NNN (what each
# plugging of a unit streamed), unplugs.txt ("port epoch" per unplug) and samples.txt ("epoch
# rss_kb cpu_ticks" of the program). Prints the soak.* lines; exit 1 when a count that must be 0
# is not.
import datetime, glob, os, re, sys, zoneinfo

work, minutes, app_code, ctl_code = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
tz = zoneinfo.ZoneInfo("Europe/Berlin")
iso = re.compile(r"^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})([+-])(\d\d):(\d\d)$")

# The instant a row's time names (its local time with its UTC offset), and whether that is the
# zone's local time of that instant; None when it is no such time at all.
def wall_time(text):
    m = iso.match(text)
    if not m:
        return None, False
    y, mo, d, h, mi, s, ms, sign, oh, om = m.groups()
    off = (int(oh) * 60 + int(om)) * (1 if sign == "+" else -1)
    local = datetime.datetime(int(y), int(mo), int(d), int(h), int(mi), int(s), int(ms) * 1000)
    instant = (local - datetime.timedelta(minutes=off)).replace(tzinfo=datetime.timezone.utc)
    back = instant.astimezone(tz)
    again = back.strftime("%Y-%m-%dT%H:%M:%S.") + "%03d" % (back.microsecond // 1000)
    o = int(back.utcoffset().total_seconds() // 60)
    again += "%s%02d:%02d" % ("+" if o >= 0 else "-", abs(o) // 60, abs(o) % 60)
    return instant.timestamp(), again == text

def read_log(path):
    with open(path, newline="") as f:
        lines = f.read().split("\r\n")
    head = next(i for i, l in enumerate(lines) if l.startswith("time,"))
    meta = dict(l.split(",", 1) for l in lines[:head] if "," in l)
    columns = lines[head].split(",")
    rows = [l.split(",") for l in lines[head + 1:] if l]
    return meta, columns, rows

def traces(port):
    sent = []
    for t in sorted(glob.glob(os.path.join(work, "trace", "COM%d.*" % port))):
        with open(t) as f:
            sent += [l.rstrip("\r\n").split(",", 1)[1] for l in f if l.strip()]
    return sent

# Columns of one unit in a log: the value, status and range columns by their headers
# (a file of several units names the model and port before each).
def unit_columns(columns, prefix):
    keep = [i for i, c in enumerate(columns) if c.startswith(prefix) and c != "time" and c != "elapsed_s"
            and not c.endswith("alarms")]
    status = [i for i in keep if columns[i][len(prefix):].startswith("status")]
    return keep, status

offsets = set()
figures = dict(rows_logged=0, rows_lost=0, rows_foreign=0, timestamp_backsteps=0, wall_time_errors=0, reconnects=0)
comebacks = {}

def check(path, units):
    meta, columns, rows = read_log(path)
    t = columns.index("time")
    e = columns.index("elapsed_s") if "elapsed_s" in columns else None
    prev, prev_instant, skew = None, None, None
    for r in rows:
        if len(r) != len(columns):
            figures["rows_foreign"] += 1
            continue
        # Not the zone's time; an instant before the row above's (a wrong offset in the hour
        # that comes twice reads an hour early); out of step with the monotonic column.
        instant, ok = wall_time(r[t])
        if instant is None:
            figures["wall_time_errors"] += 1
            continue
        if not ok or (prev_instant is not None and instant < prev_instant - 1.0):
            figures["wall_time_errors"] += 1
        prev_instant = instant
        offsets.add(r[t][-6:])
        if e is not None:
            v = float(r[e])
            if prev is not None and v < prev:
                figures["timestamp_backsteps"] += 1
            prev = v
            skew = instant - v if skew is None else skew
            if abs(instant - v - skew) > 2.0:
                figures["wall_time_errors"] += 1
    for port, prefix in units:
        keep, status = unit_columns(columns, prefix)
        sent = traces(port)
        j = 0            # position in what the emulator sent
        first = None     # first matched position of the current stretch
        gap = False
        back = 0
        for r in rows:
            cells = [r[i] for i in keep]
            if all(r[i] == "0" for i in status) and all(r[i] == "" for i in keep if i not in status):
                gap = True
                if first is not None:
                    first = None
                continue
            if all(c == "" for c in cells):
                continue  # no fresh reading in this tick
            figures["rows_logged"] += 1
            if gap:
                back += 1
                gap = False
            row = ",".join(cells)
            k = j
            while k < len(sent) and sent[k] != row:
                k += 1
            if k == len(sent):
                figures["rows_foreign"] += 1
                continue
            if first is not None and prefix == "":
                figures["rows_lost"] += k - j  # readings streamed between two rows of one stretch
            first = k if first is None else first
            j = k + 1
        figures["reconnects"] += back
        comebacks[port] = comebacks.get(port, 0) + back

for path in sorted(glob.glob(os.path.join(work, "app", "*.csv"))):
    meta, _, _ = read_log(path)
    check(path, [(int(meta["port"][3:]), "")])
ctl = os.path.join(work, "ctl.csv")
if os.path.exists(ctl):
    meta, columns, _ = read_log(ctl)
    ports = sorted({int(m.group(1)) for c in columns for m in [re.search(r"COM(\d+) ", c)] if m})
    prefixes = {}
    for c in columns:
        m = re.match(r"^(\S+ COM(\d+) )", c)
        if m:
            prefixes[int(m.group(2))] = m.group(1)
    check(ctl, sorted(prefixes.items()))

unplugs, missed = 0, 0
want = {}
with open(os.path.join(work, "unplugs.txt")) as f:
    for line in f:
        port, _ = line.split()
        want[int(port)] = want.get(int(port), 0) + 1
        unplugs += 1
for port, n in want.items():
    missed += max(0, n - comebacks.get(port, 0))

samples = []
with open(os.path.join(work, "samples.txt")) as f:
    for line in f:
        p = line.split()
        if len(p) in (3, 4):
            samples.append((float(p[0]), int(p[1]), int(p[2]), int(p[3]) if len(p) == 4 else None))


def slope(column):
    """kB an hour: the least-squares slope of a memory column after the first minute."""
    t0 = samples[0][0]
    points = [(s[0] - t0, s[column]) for s in samples if s[column] is not None]
    late = [(x, y) for x, y in points if x >= 60] or points
    n = len(late)
    if n < 2:
        return 0.0
    mx = sum(x for x, _ in late) / n
    my = sum(y for _, y in late) / n
    sxx = sum((x - mx) ** 2 for x, _ in late)
    return (sum((x - mx) * (y - my) for x, y in late) / sxx * 3600) if sxx > 0 else 0.0


growth, anon_growth, drift, mean_share = 0.0, 0.0, 0.0, 0.0
if len(samples) > 3:
    growth = slope(1)
    anon_growth = slope(3)
    hz = os.sysconf("SC_CLK_TCK")
    tenth = max(2, len(samples) // 10)
    def share(part):
        (ta, _, ca, _), (tb, _, cb, _) = part[0], part[-1]
        return (cb - ca) / hz / (tb - ta) if tb > ta else 0.0
    drift = share(samples[-tenth:]) - share(samples[:tenth])
    mean_share = share(samples)

print("soak.rss_growth_kb_per_h: %.0f" % growth)
print("soak.rss_anon_growth_kb_per_h: %.0f" % anon_growth)
print("soak.cpu_share_drift: %.4f" % drift)
print("soak.cpu_share: %.4f" % mean_share)
for k in ("rows_logged", "rows_lost", "rows_foreign", "timestamp_backsteps", "wall_time_errors", "reconnects"):
    print("soak.%s: %d" % (k, figures[k]))
print("soak.unplugs: %d" % unplugs)
print("soak.reconnects_missed: %d" % missed)
print("soak.utc_offsets_seen: %s" % " ".join(sorted(offsets)))
bad = [k for k in ("rows_lost", "rows_foreign", "timestamp_backsteps", "wall_time_errors") if figures[k]]
bad += ["reconnects_missed"] if missed else []
bad += ["rows_logged"] if figures["rows_logged"] == 0 else []
bad += ["the clock did not cross the change (offsets %s)" % sorted(offsets)] if len(offsets) < 2 else []
bad += ["unplugs (fewer than one a minute)"] if unplugs < minutes else []
bad += ["the program's run (exit %d)" % app_code] if app_code else []
bad += ["qmxctl log (exit %d)" % ctl_code] if ctl_code else []
if bad:
    print("soak: failed: " + ", ".join(bad), file=sys.stderr)
    sys.exit(1)
