#!/usr/bin/env bash
# qmxctl end to end against qmx-sim on pseudo-terminals: list, read, log, and
# the errors for a missing unit, a busy port and bad arguments.
set -u
source "$(dirname "$0")/../support/trace.sh"
source "$(dirname "$0")/../support/e2e.sh"

units=()
port=201
for model in 101 102 103 104 105 106 107 111 112 113 121 131; do
    units+=(--unit "$model:COM$port")
    port=$((port + 1))
done
units+=(--unit "801/101:COM213")
"$bin/qmx-sim" --trace "$work/trace.txt" "${units[@]}" >"$work/sim.txt" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 150); do [[ -f "$XDG_RUNTIME_DIR/qmxcontrol/ports/COM213" ]] && break; sleep 0.1; done

"$bin/qmxctl" list >"$work/list.txt"
check "list shows all 13 units" test "$(wc -l <"$work/list.txt")" -eq 13
check "list line format" grep -q -P '^QMX-106\(COM206\)\t/dev/pts/[0-9]+$' "$work/list.txt"
check "relay listed" grep -q '^QMX-801(COM213)' "$work/list.txt"

port=201
for model in 101 102 103 104 105 106 107 111 112 113 121 131; do
    out=$("$bin/qmxctl" read "COM$port" --count 2 --interval 100 2>&1)
    check "read COM$port ($model)" bash -c "grep -q '^# QMX-$model ' <<<\"\$1\" && test \$(grep -c '^range ' <<<\"\$1\") -eq 2" _ "$out"
    "$bin/qmxctl" log "COM$port" --out "$work/log$model.csv" --duration 1 --interval 100 2>/dev/null
    check "log COM$port exit" test $? -eq 0
    check "log COM$port header" grep -q "^model,QMX-$model" "$work/log$model.csv"
    rows=$(($(wc -l <"$work/log$model.csv") - 6))
    # About ten at 100 ms; a loaded machine (sanitizer builds run in parallel) may fall well short.
    check "log COM$port rows ($rows)" test "$rows" -ge 2
    # Every row is a reading the unit sent, as it sent it, and none sent meanwhile is missing.
    check "log COM$port rows are the readings sent ($(lost_vs_trace "$work/log$model.csv" "$work/trace.txt"))" \
        test "$(lost_vs_trace "$work/log$model.csv" "$work/trace.txt")" = "0 0"
    port=$((port + 1))
done
out=$("$bin/qmxctl" read COM213 --count 1 2>&1)
check "read through the relay" grep -q '^# QMX-101 ' <<<"$out"
"$bin/qmxctl" log COM213 --out "$work/relay.csv" --duration 1 --interval 100 2>/dev/null
check "log through the relay: the readings sent ($(lost_vs_trace "$work/relay.csv" "$work/trace.txt"))" \
    test "$(lost_vs_trace "$work/relay.csv" "$work/trace.txt")" = "0 0" -a "$(wc -l <"$work/relay.csv")" -gt 7

"$bin/qmx-sim" --unit "101:COM214,disconnect_ms=1500" >/dev/null &
unplugged=$!
for _ in $(seq 150); do [[ -f "$XDG_RUNTIME_DIR/qmxcontrol/ports/COM214" ]] && break; sleep 0.1; done
"$bin/qmxctl" read COM214 --count 1000 --interval 100 >/dev/null 2>"$work/gone.txt"
check "unplugged unit: exit 1" test $? -eq 1
check "unplugged unit: message" grep -q -e 'is gone' -e '切断' "$work/gone.txt"
kill $unplugged 2>/dev/null
wait $unplugged 2>/dev/null

"$bin/qmxctl" read COM99 --count 1 2>/dev/null
check "missing unit: exit 1" test $? -eq 1
"$bin/qmxctl" read COM201 --count 50 --interval 100 >"$work/holder.txt" 2>&1 &
holder=$!
# The port is held once the first reading is out.
for _ in $(seq 100); do grep -q '^range ' "$work/holder.txt" 2>/dev/null && break; sleep 0.05; done
"$bin/qmxctl" read COM201 --count 1 2>"$work/busy.txt"
check "busy port: exit 3" test $? -eq 3
check "busy port: message" grep -q busy "$work/busy.txt"
wait $holder
# A port that another program holds open, without any lock, is busy too (never shared).
device=$("$bin/qmxctl" list | awk -F'\t' '/\(COM201\)/ { print $2 }')
sh -c 'exec 3<>"$0"; exec sleep 5' "$device" &
opener=$!
sleep 0.3
"$bin/qmxctl" read COM201 --count 1 2>"$work/held.txt"
check "port held open by another program: exit 3" test $? -eq 3
kill $opener 2>/dev/null
wait $opener 2>/dev/null
for args in "" "read" "read COMX" "read COM1 --count" "read COM1 --count 0" "log COM1" "log COM1 --out" "list extra" "frob" \
    "read COM+20 --count 1" "read COM0 --count 1" "read COM999 --count 1" "read ../../x --count 1" "read COM1 --count -3" \
    "read COM1 --interval 0"; do
    "$bin/qmxctl" $args >/dev/null 2>&1
    check "bad arguments '$args': exit 2" test $? -eq 2
done
"$bin/qmxctl" log COM202 --out "$work/missing/x.csv" --duration 1 2>"$work/nofolder.txt"
check "unwritable log file: exit 1" test $? -eq 1
check "unwritable log file: the reason" grep -q 'no such folder' "$work/nofolder.txt"
check "unwritable log file: nothing written" test ! -e "$work/missing"
"$bin/qmxctl" log COM202 --out "$work" --duration 1 2>"$work/isfolder.txt"
check "log into a folder: exit 1 with the reason" grep -q 'it is a folder' "$work/isfolder.txt"

# An interval below the model's shortest is said, and the shortest is used.
"$bin/qmxctl" read COM201 --count 2 --interval 10 >/dev/null 2>"$work/short.txt"
check "too short an interval: said" grep -q 'takes 100 ms at the shortest' "$work/short.txt"

# A unit that stops answering (its emulator stopped): an error and exit 1, not a silent wait.
"$bin/qmx-sim" --unit "101:COM215" >/dev/null &
stalled=$!
for _ in $(seq 150); do [[ -f "$XDG_RUNTIME_DIR/qmxcontrol/ports/COM215" ]] && break; sleep 0.1; done
"$bin/qmxctl" read COM215 --count 100000 --interval 100 >"$work/stall.txt" 2>&1 &
reader=$!
for _ in $(seq 100); do grep -q '^range ' "$work/stall.txt" 2>/dev/null && break; sleep 0.05; done
kill -STOP $stalled
for _ in $(seq 200); do kill -0 $reader 2>/dev/null || break; sleep 0.1; done
wait $reader
check "stalled unit: exit 1" test $? -eq 1
check "stalled unit: message" grep -q '応答がありません' "$work/stall.txt"
kill -CONT $stalled
kill $stalled 2>/dev/null
wait $stalled 2>/dev/null

report qmxctl
