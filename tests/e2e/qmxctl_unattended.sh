#!/usr/bin/env bash
# qmxctl log for unattended runs, end to end against qmx-sim on pseudo-terminals: several units in
# one file, a unit unplugged and plugged again (--reconnect), rotation, averages and signals.
set -u
source "$(dirname "$0")/../support/trace.sh"
source "$(dirname "$0")/../support/e2e.sh"
sims=()
cleanup() {
    for p in "${sims[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
registered() { # COMn...: waits until the emulator has registered each port
    for port in "$@"; do
        for _ in $(seq 150); do [[ -f "$XDG_RUNTIME_DIR/qmxcontrol/ports/$port" ]] && break; sleep 0.1; done
    done
}
gone() { # COMn: waits until the port's registration has gone
    for _ in $(seq 150); do [[ -f "$XDG_RUNTIME_DIR/qmxcontrol/ports/$1" ]] || break; sleep 0.1; done
}
# Data files are read through the one reader (tests/support/datafile.awk): its facts, or its
# table, whose first line names the columns and every further line is a row.
rows() { datafile_fact "$1" rows; } # rows of a data file
# Rows that are not whole: no line end, not as many fields as the column line, or no time.
torn() { datafile_fact "$1" torn; }
tables() { # FILE...: the tables of the files, in order, into files named in ${tables[@]}
    tables=()
    for f in "$@"; do
        tables+=("$work/table.${#tables[@]}")
        datafile_table "$f" >"${tables[-1]}"
    done
}
# Whether a unit's quantity column says TEXT in some row: file, "MODEL COMn", text
quantity_says() { datafile_table "$1" | cut -d, -f"$(column "$1" "$2 quantity")" | grep -q -F -- "$3"; }
# Rows whose elapsed_s is not above the row before (across the files given, in order).
backsteps() {
    tables "$@"
    awk -F, 'FNR == 1 { sub(/\r$/, ""); for (i = 1; i <= NF; i++) if ($i == "elapsed_s") c = i }
             FNR > 1 { if (n++ && $c + 0 <= prev) b++; prev = $c + 0 } END { print b + 0 }' "${tables[@]}"
}
# A unit's cells (found by the column names' prefix "MODEL COMn ") against the readings the emulator
# sent on that port, found in order as the rows come. Prints "foreign fresh lost first": rows whose
# cells are not a reading it sent, rows with a reading of it, readings it sent between the first
# row's and the last row's that no row has, and the place of the first row's reading among all it
# sent (1: the first).
foreign_cells() { # file, prefix, trace
    awk -F, -v prefix="$2" '
        BEGIN { n = split(prefix, w, " "); port = w[n] }
        FNR == NR { if ($1 == port) sent[++m] = substr($0, length($1) + 2); next }
        FNR == 1 { sub(/\r$/, ""); for (i = 1; i <= NF; i++) if (index($i, prefix) == 1) { if (!a) a = i; b = i } }
        FNR > 1 { sub(/\r$/, ""); cells = $a; empty = ($a == ""); for (i = a + 1; i <= b; i++) { cells = cells "," $i; if ($i != "") empty = 0 }
                  if (empty) next
                  fresh++
                  for (k = j + 1; k <= m && sent[k] != cells; k++) {}
                  if (k > m) { foreign++; next }
                  if (!first) first = k
                  last = k; matched++; j = k }
        END { print foreign + 0, fresh + 0, (matched ? last - first + 1 - matched : 0), first + 0 }' "$3" <(datafile_table "$1")
}
column() { datafile_table "$1" | head -n 1 | tr -d '\r' | tr ',' '\n' | grep -n -x -F -- "$2" | cut -d: -f1; }

"$bin/qmx-sim" --trace "$work/trace.txt" --unit 101:COM221 --unit 106:COM222 --unit 131:COM223 \
    --unit 107:COM224,switch=1 --unit 121:COM226 >/dev/null &
sims+=($!)
registered COM221 COM222 COM223 COM224 COM226

# Several units in one file: one row per tick, every channel of every unit a column.
"$bin/qmxctl" log COM221 COM222 COM223 COM224 COM226 --out "$work/multi.csv" --interval 100 --duration 3 \
    2>"$work/multi.txt"
check "several units: exit 0" test $? -eq 0
check "several units: model line" grep -q $'^model,QMX-101,QMX-106,QMX-131,QMX-107,QMX-121\r$' "$work/multi.csv"
check "several units: port line" grep -q $'^port,COM221,COM222,COM223,COM224,COM226\r$' "$work/multi.csv"
for name in "time" "elapsed_s" "QMX-101 COM221 CH1 [V]" "QMX-106 COM222 CH4 [mA]" "QMX-106 COM222 status4" \
    "QMX-131 COM223 CH1" "QMX-131 COM223 quantity" "QMX-107 COM224 CH2 [uH]" "QMX-107 COM224 quantity" \
    "QMX-121 COM226 CH1 [%]" "QMX-121 COM226 CH2 [℃]" "QMX-121 COM226 range"; do
    check "several units: column '$name'" test -n "$(column "$work/multi.csv" "$name")"
done
check "several units: $(rows "$work/multi.csv") rows" test "$(rows "$work/multi.csv")" -ge 10
check "several units: rows whole" test "$(torn "$work/multi.csv")" -eq 0
check "several units: elapsed_s never steps back" test "$(backsteps "$work/multi.csv")" -eq 0
for prefix in "QMX-101 COM221 " "QMX-106 COM222 " "QMX-131 COM223 " "QMX-107 COM224 " "QMX-121 COM226 "; do
    read -r foreign fresh _ < <(foreign_cells "$work/multi.csv" "$prefix" "$work/trace.txt")
    check "several units: ${prefix}cells are readings it sent ($foreign foreign of $fresh)" \
        test "$foreign" -eq 0 -a "$fresh" -ge 5
done
# The LC meter switches between C and L: the row says which.
check "several units: the QMX-107's quantity" quantity_says "$work/multi.csv" "QMX-107 COM224" "C [uF]"

# Fast units in one file (QMX-106 at 10 ms), which the library hands over in batches: every reading
# each one sent from its first row to its last is a row, in order. The second unit answers 0.3 s
# late, so the first streams for that long before the log begins: what the library has handed over
# of those readings by then is not logged (the rest of them still is, at the first ticks). Logged,
# they would put its rows behind its readings for the whole run.
"$bin/qmx-sim" --trace "$work/fast.trace" --unit 106:COM231 --unit 106:COM232,delay=300 >/dev/null &
sims+=($!)
registered COM231 COM232
"$bin/qmxctl" log COM231 COM232 --out "$work/fast.csv" --interval 10 --duration 4 2>"$work/fast.txt"
check "fast units: exit 0" test $? -eq 0
# The run's last moments are logged too: the first unit has a reading in nearly every one of the
# 4 s of ticks, up to the end.
check "fast units: $(rows "$work/fast.csv") rows, whole" test "$(rows "$work/fast.csv")" -ge 395 -a "$(torn "$work/fast.csv")" -eq 0
for prefix in "QMX-106 COM231 " "QMX-106 COM232 "; do
    read -r foreign fresh lost first < <(foreign_cells "$work/fast.csv" "$prefix" "$work/fast.trace")
    check "fast units: ${prefix}every reading a row ($fresh rows, $lost lost, $foreign foreign)" \
        test "$fresh" -ge 300 -a "$lost" -eq 0 -a "$foreign" -eq 0
    [[ $prefix == "QMX-106 COM231 " ]] || continue
    check "fast units: the readings from before the log are left out (first row: reading $first)" test "$first" -gt 5
    check "fast units: ${prefix}logged to the end ($fresh rows)" test "$fresh" -ge 390
done

# A logger held up now and then (a busy machine): the readings that come late still find their
# own rows, none is crowded out. Stopped three times for 0.3 s while it logs a QMX-106 at 10 ms.
"$bin/qmxctl" log COM222 --out "$work/held.csv" --interval 10 --reconnect --duration 5 2>"$work/held.txt" &
held=$!
sleep 1.5
for _ in 1 2 3; do
    kill -STOP $held 2>/dev/null
    sleep 0.3
    kill -CONT $held 2>/dev/null
    sleep 0.6
done
wait $held
check "held up: exit 0" test $? -eq 0
check "held up: $(rows "$work/held.csv") rows" test "$(rows "$work/held.csv")" -ge 200
read -r lost foreign < <(lost_vs_trace "$work/held.csv" "$work/trace.txt")
check "held up: no reading lost ($lost) or foreign ($foreign)" test "$lost" -eq 0 -a "$foreign" -eq 0

# Averages: each row is the mean of N readings with their min and max beside it.
"$bin/qmxctl" log COM221 --out "$work/avg.csv" --interval 100 --average 5 --duration 3 2>/dev/null
check "average: exit 0" test $? -eq 0
mean=$(column "$work/avg.csv" "CH1 [V]") low=$(column "$work/avg.csv" "CH1 min [V]") high=$(column "$work/avg.csv" "CH1 max [V]")
check "average: columns" test -n "$mean" -a -n "$low" -a -n "$high"
check "average: $(rows "$work/avg.csv") rows" test "$(rows "$work/avg.csv")" -ge 3
check "average: min <= mean <= max, min < max somewhere" \
    test "$(awk -F, -v m="$mean" -v l="$low" -v h="$high" 'NR > 1 && $m != "" { n++; if ($l + 0 > $m + 0 || $m + 0 > $h + 0) bad++; if ($l + 0 < $h + 0) spread++ }
        END { print (n > 0 && spread > 0 ? bad + 0 : -1) }' <(datafile_table "$work/avg.csv"))" -eq 0
# The min and max are readings the unit sent.
check "average: min and max were sent" test "$(awk -F, -v l="$low" -v h="$high" '
    FNR == NR { if ($1 == "COM221") sent[$2 + 0] = 1; next }
    FNR > 1 && $l != "" { n++; if (!(($l + 0) in sent) || !(($h + 0) in sent)) bad++ } END { print (n ? bad + 0 : -1) }' \
    "$work/trace.txt" <(datafile_table "$work/avg.csv"))" -eq 0

# Rotation by size: no row lost or written twice across the files, each file whole with its header.
mkdir -p "$work/rot"
"$bin/qmxctl" log COM221 COM222 --out "$work/rot/size.csv" --interval 50 --rotate-size 2000 --duration 3 2>/dev/null
check "rotation by size: exit 0" test $? -eq 0
mapfile -t files < <(ls "$work/rot"/size*.csv | sort)
check "rotation by size: ${#files[@]} files, the first the one named" \
    test "${#files[@]}" -ge 3 -a "${files[0]}" = "$work/rot/size.csv"
check "rotation by size: later files named by their start time" \
    test "$(printf '%s\n' "${files[@]:1}" | grep -c -E '/size_[0-9]{8}-[0-9]{6}(_[0-9]{3})?\.csv$')" -eq $((${#files[@]} - 1))
# ls sorts "size.csv" after "size_..."; the first file is the one named, then by start time.
ordered=("$work/rot/size.csv")
for f in "${files[@]}"; do [[ "$f" != "$work/rot/size.csv" ]] && ordered+=("$f"); done
whole=0 headers=0 small=0
for f in "${ordered[@]}"; do
    whole=$((whole + $(torn "$f")))
    datafile_table "$f" | head -n 1 | grep -q '^time,elapsed_s,QMX-101 COM221 CH1 \[V\]' && headers=$((headers + 1))
    (($(stat -c %s "$f") <= 2000 || $(rows "$f") == 1)) && small=$((small + 1))
done
check "rotation by size: rows whole" test "$whole" -eq 0
check "rotation by size: every file has the header" test "$headers" -eq "${#ordered[@]}"
check "rotation by size: every file within the size" test "$small" -eq "${#ordered[@]}"
check "rotation by size: no row repeated" test "$(backsteps "${ordered[@]}")" -eq 0
# No row lost at a seam: the step between two files is no longer than the longest within a file
# (or than one and a half ticks: a lost row makes it two).
tables "${ordered[@]}"
check "rotation by size: no row lost at a seam" test "$(awk -F, '
    FNR == 1 { for (i = 1; i <= NF; i++) if ($i == "elapsed_s") c = i; next }
    FNR == 2 && NR > 2 { seam = $c - prev; if (seam > worstSeam) worstSeam = seam }
    FNR > 2 { d = $c - prev; if (d > worst) worst = d }
    { prev = $c }
    END { print (worstSeam <= worst || worstSeam < 0.075 ? 0 : 1) }' "${tables[@]}")" -eq 0

# Rotation by time.
"$bin/qmxctl" log COM221 COM222 --out "$work/rot/time.csv" --interval 100 --rotate-time 1 --duration 4 2>/dev/null
check "rotation by time: exit 0" test $? -eq 0
check "rotation by time: files" test "$(ls "$work/rot"/time*.csv | wc -l)" -ge 3

# Signals: SIGTERM and SIGINT end the run with whole rows and exit 0.
for sig in TERM INT; do
    "$bin/qmxctl" log COM221 COM222 --out "$work/sig$sig.csv" --interval 10 2>/dev/null &
    logger=$!
    for _ in $(seq 100); do (($(rows "$work/sig$sig.csv" 2>/dev/null || echo 0) > 20)) && break; sleep 0.05; done
    kill -$sig $logger
    wait $logger
    check "SIG$sig: exit 0" test $? -eq 0
    check "SIG$sig: $(rows "$work/sig$sig.csv") rows, whole" test "$(rows "$work/sig$sig.csv")" -gt 20 -a "$(torn "$work/sig$sig.csv")" -eq 0
done
# SIGHUP after logrotate moved the file: a new file at the path, nothing lost or repeated between them.
for mode in "COM221 COM222" "COM221"; do
    name=hup$(wc -w <<<"$mode")
    "$bin/qmxctl" log $mode --out "$work/$name.csv" --interval 50 2>/dev/null &
    logger=$!
    for _ in $(seq 100); do (($(rows "$work/$name.csv" 2>/dev/null || echo 0) > 5)) && break; sleep 0.05; done
    mv "$work/$name.csv" "$work/$name.csv.1"
    kill -HUP $logger
    for _ in $(seq 100); do (($(rows "$work/$name.csv" 2>/dev/null || echo 0) > 5)) && break; sleep 0.05; done
    kill -TERM $logger
    wait $logger
    check "SIGHUP ($mode): exit 0" test $? -eq 0
    check "SIGHUP ($mode): the moved file is whole" test "$(rows "$work/$name.csv.1")" -gt 5 -a "$(torn "$work/$name.csv.1")" -eq 0
    check "SIGHUP ($mode): a new file at the path" test "$(rows "$work/$name.csv")" -gt 5 -a "$(torn "$work/$name.csv")" -eq 0
    tables "$work/$name.csv.1" "$work/$name.csv"
    check "SIGHUP ($mode): no row in both" test "$(awk -F, 'FNR == 1 { for (i = 1; i <= NF; i++) if ($i == "time") c = i; next }
        { if (n++ && $c <= prev) b++; prev = $c } END { print b + 0 }' "${tables[@]}")" -eq 0
done

# A unit unplugged and plugged again on the same port: the gap is marked, logging goes on.
"$bin/qmx-sim" --unit 101:COM227 >/dev/null &
first=$!
registered COM227
"$bin/qmxctl" log COM221 COM227 --out "$work/back.csv" --interval 100 --reconnect 2>"$work/back.txt" &
logger=$!
for _ in $(seq 100); do (($(rows "$work/back.csv" 2>/dev/null || echo 0) > 5)) && break; sleep 0.05; done
kill $first
wait $first 2>/dev/null
gone COM227
sleep 1.5
# Another model on that port is not taken for it.
"$bin/qmx-sim" --unit 102:COM227 >/dev/null &
other=$!
registered COM227
for _ in $(seq 60); do grep -q 'QMX-102 answers there' "$work/back.txt" && break; sleep 0.1; done
kill $other
wait $other 2>/dev/null
gone COM227
"$bin/qmx-sim" --unit 101:COM227 >/dev/null &
sims+=($!)
registered COM227
for _ in $(seq 300); do grep -q 'back' "$work/back.txt" && break; sleep 0.1; done
# The unit's states in the rows, each once in turn: 1 readings, 0 the gap (empty value, status 0).
states() {
    awk -F, -v s="$(column "$1" "$2 status1")" -v v="$(column "$1" "$2 CH1 [V]")" 'NR > 1 {
        t = ($s == "0" && $v == "") ? "0" : ($s == "1" ? "1" : ""); if (t != "" && t != last) { seq = seq t; last = t } }
        END { print seq }' <(datafile_table "$1")
}
# Until the unit's readings are in the file again.
for _ in $(seq 300); do [[ "$(states "$work/back.csv" "QMX-101 COM227")" == 101 ]] && break; sleep 0.1; done
kill -TERM $logger
wait $logger
check "reconnect: exit 0" test $? -eq 0
check "reconnect: the other model is said, not taken" grep -q 'QMX-102 answers there, not QMX-101' "$work/back.txt"
check "reconnect: the return is said ($(tr "\n" "/" <"$work/back.txt"))" grep -q "COM227: the unit is back" "$work/back.txt"
other=$(column "$work/back.csv" "QMX-101 COM221 status1")
# Before the gap readings, then rows with an empty value and status 0, then readings again; the
# other unit goes on throughout.
check "reconnect: readings, a marked gap, readings again ($(states "$work/back.csv" "QMX-101 COM227"))" \
    test "$(states "$work/back.csv" "QMX-101 COM227")" = "101"
check "reconnect: the other unit logged throughout" \
    test "$(awk -F, -v s="$other" 'NR > 1 && $s != "1" && $s != "" { n++ } END { print n + 0 }' <(datafile_table "$work/back.csv"))" -eq 0
check "reconnect: rows whole" test "$(torn "$work/back.csv")" -eq 0

# Without --reconnect a lost unit ends the run with exit 1, as before.
"$bin/qmx-sim" --unit 101:COM228 >/dev/null &
lost=$!
registered COM228
"$bin/qmxctl" log COM221 COM228 --out "$work/lost.csv" --interval 100 2>"$work/lost.txt" &
logger=$!
for _ in $(seq 100); do (($(rows "$work/lost.csv" 2>/dev/null || echo 0) > 3)) && break; sleep 0.05; done
kill $lost
wait $lost 2>/dev/null
for _ in $(seq 100); do kill -0 $logger 2>/dev/null || break; sleep 0.1; done
wait $logger
check "lost unit without --reconnect: exit 1" test $? -eq 1
check "lost unit without --reconnect: rows whole" test "$(torn "$work/lost.csv")" -eq 0

for args in "log COM1 COM1 --out x.csv" "log COM1 --out x.csv --average 0" "log COM1 --out x.csv --rotate-size 0" \
    "log COM1 --out x.csv --rotate-time -1" "log COM1 COMX --out x.csv" "log --out x.csv"; do
    (cd "$work" && "$bin/qmxctl" $args >/dev/null 2>&1)
    check "bad arguments '$args': exit 2" test $? -eq 2
done

report "qmxctl log (unattended)"
