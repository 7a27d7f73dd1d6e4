#!/usr/bin/env bash
# qmxctl publish --metrics against a real Prometheus on loopback (a free port, a storage folder of
# its own) and qmx-sim on pseudo-terminals: Prometheus scrapes the endpoint and its query API gives
# the emulated unit's value; a 1 MB request and 1000 idle connections are refused or timed out
# while the unit is read at its full rate; bad --metrics values and a port in use are refused.
set -u
source "$(dirname "$0")/../support/e2e.sh"
probe="$(dirname "$0")/../support/metrics_probe.py"
relay="$(dirname "$0")/../support/corrupting_relay.py"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    [[ -n "${KEEP:-}" ]] && echo "$work" || rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
registered() {
    for p in "$@"; do
        for _ in $(seq 150); do [[ -f "$XDG_RUNTIME_DIR/qmxcontrol/ports/$p" ]] && break; sleep 0.1; done
    done
}
# The value of sample NAME{LABELS} at the endpoint, empty when there is none.
sample() { python3 "$probe" sample "$endpoint" "$@" 2>/dev/null; }
traced() { grep -c "^$1," "$work/trace.txt"; } # readings the emulator sent on a port

"$bin/qmx-sim" --trace "$work/trace.txt" --unit 101:COM251 --unit 121:COM252 >/dev/null &
pids+=($!)
registered COM251 COM252
# COM253: the QMX-121 of COM252 with every fifth frame damaged on the line.
python3 "$relay" COM252 COM253 5 >"$work/relay.txt" &
relay_pid=$!
pids+=($relay_pid)
registered COM253

mport=$(free_port)
endpoint="http://127.0.0.1:$mport/metrics"
"$bin/qmxctl" publish COM251 COM253 --metrics "127.0.0.1:$mport" --interval 100 \
    --rule "CH1 above -1000000" --rule "CH1 below -1000000" 2>"$work/run.txt" &
runner=$!
pids+=($runner)
labels='model="QMX-101",port="COM251"'
for _ in $(seq 100); do [[ -n "$(sample qmx_readings_total "$labels")" ]] && break; sleep 0.1; done
check "metrics without --mqtt: served ($(head -n 1 "$work/run.txt"))" test -n "$(sample qmx_readings_total "$labels")"
check "metrics: the unit is up" test "$(sample qmx_unit_up "$labels")" = 1
sleep 1
check "metrics: damaged frames counted ($(sample qmx_frames_bad_total 'model="QMX-121",port="COM253"'))" \
    test "$(sample qmx_frames_bad_total 'model="QMX-121",port="COM253"')" -gt 0
check "metrics: no damaged frames of a clean unit" test "$(sample qmx_frames_bad_total "$labels")" = 0
# Alarm rules on every unit: raised, normal, and acknowledged by SIGUSR1.
raised='model="QMX-121",port="COM253",channel="CH1",rule="CH1 above -1000000"'
normal='model="QMX-101",port="COM251",channel="CH1",rule="CH1 below -1000000"'
check "alarm: a rule whose condition holds is raised ($(sample qmx_alarm_state "$raised"))" test "$(sample qmx_alarm_state "$raised")" = 1
check "alarm: a rule whose condition does not hold is normal" test "$(sample qmx_alarm_state "$normal")" = 0
kill -USR1 "$runner"
for _ in $(seq 50); do [[ "$(sample qmx_alarm_state "$raised")" == 2 ]] && break; sleep 0.1; done
check "alarm: acknowledged after SIGUSR1 ($(sample qmx_alarm_state "$raised"))" test "$(sample qmx_alarm_state "$raised")" = 2

# Prometheus scrapes every second; its query API gives a value the emulator sent (the trace has
# nine digits of it).
command -v prometheus >/dev/null || PATH="$PATH:/usr/sbin:/usr/bin"
pport=$(free_port)
mkdir -p "$work/prom/data"
cat >"$work/prom/prometheus.yml" <<CONF
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: qmx
    static_configs:
      - targets: ['127.0.0.1:$mport']
CONF
prometheus --config.file="$work/prom/prometheus.yml" --storage.tsdb.path="$work/prom/data" \
    --web.listen-address="127.0.0.1:$pport" --log.level=warn 2>"$work/prom/log.txt" &
prom=$!
pids+=($prom)
api="http://127.0.0.1:$pport"
got=""
for _ in $(seq 300); do
    got=$(python3 "$probe" query "$api" 'qmx_reading{port="COM251",channel="CH1"}' 2>/dev/null)
    [[ -n "$got" ]] && break
    sleep 0.1
done
check "prometheus: the query answers (${got:-nothing}; $(tail -n 2 "$work/prom/log.txt" | tr '\n' ' '))" test -n "$got"
value=${got##* }
sent=$(grep '^COM251,' "$work/trace.txt" | cut -d, -f2 | sort -u)
check "prometheus: the value $value was sent by the unit" \
    python3 -c 'import sys; v = float(sys.argv[1]); sys.exit(not any(abs(v - float(s)) <= 1e-6 * max(1, abs(v)) for s in sys.argv[2:]))' \
    "${value:-x}" $sent
check "prometheus: labels model, port, channel, unit" \
    grep -q 'channel="CH1",instance="127.0.0.1:'"$mport"'",job="qmx",model="QMX-101",port="COM251",unit="V"' <<<"$got"
up=$(python3 "$probe" query "$api" 'up{job="qmx"}' 2>/dev/null)
check "prometheus: the target is up (${up:-nothing})" test "${up##* }" = 1
kill "$prom"
wait "$prom" 2>/dev/null

# Hostile clients: a 1 MB request and 1000 idle connections. The unit is read on at its rate (its
# reading count grows as the emulator's trace does) and a normal scrape answers afterwards.
total0=$(sample qmx_readings_total "$labels")
trace0=$(traced COM251)
big=$(python3 "$probe" big 127.0.0.1 "$mport")
check "1 MB body: refused ($(grep ^body <<<"$big"))" grep -Eq '^body (413|closed) ' <<<"$big"
check "1 MB header: refused ($(grep ^header <<<"$big"))" grep -Eq '^header (4[0-9][0-9]|closed) ' <<<"$big"
flood=$(python3 "$probe" flood 127.0.0.1 "$mport" 1000 3)
read -r _ opened _ closed _ answered _ untaken _ late _ open <<<"$flood"
check "1000 connections: each closed, refused or timed out ($flood)" test "${opened:-0}" -ge 900 -a "${open:-x}" = 0
check "1000 connections: none answered without a request" test "${answered:-x}" = 0
total1=""
for _ in $(seq 100); do
    total1=$(sample qmx_readings_total "$labels")
    [[ -n "$total1" ]] && break
    sleep 0.1
done
trace1=$(traced COM251)
check "after the flood: a scrape answers" test -n "$total1"
read_n=$((${total1:-0} - ${total0:-0}))
sent_n=$((trace1 - trace0))
check "during the flood: $read_n readings taken of $sent_n sent" test "$sent_n" -ge 30 -a "$read_n" -ge $((sent_n - 5))
check "qmxctl still runs" kill -0 "$runner"
kill -TERM "$runner"
wait "$runner"
check "publish --metrics: exit 0 on SIGTERM" test $? -eq 0

# A port in use: said, exit 1, before any unit is touched.
busy=$(free_port)
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1); time.sleep(60)' "$busy" &
pids+=($!)
for _ in $(seq 100); do python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$busy" 2>/dev/null && break; sleep 0.1; done
"$bin/qmxctl" publish COM251 --metrics "127.0.0.1:$busy" --duration 1 2>"$work/busy.txt"
code=$?
check "port in use: exit 1 ($code)" test $code -eq 1
check "port in use: said ($(head -n 1 "$work/busy.txt"))" \
    grep -q "cannot serve metrics on 127.0.0.1:$busy: Address already in use" "$work/busy.txt"

# Bad --metrics values: exit 2 and the reason.
while IFS='|' read -r name value said; do
    eval "set -- $value"
    "$bin/qmxctl" publish COM251 --metrics "$@" >/dev/null 2>"$work/bad.txt"
    code=$?
    check "refused, $name: exit 2 ($code)" test $code -eq 2
    check "refused, $name: '$said'" grep -qF -- "$said" "$work/bad.txt"
done <<CASES
port 0|0|bad metrics port '0'
port too big|127.0.0.1:70000|bad metrics port '70000'
port not a number|localhost:http|bad metrics port 'http'
empty address|:9464|the address before ':' is empty
IPv6 without brackets|::1:9464|in brackets
bad rule|9464 --rule 'CH1 above'|bad rule 'CH1 above'
rule on a channel the unit lacks|$(free_port) --rule 'CH2 above 1'|QMX-101 has no CH2
CASES
"$bin/qmxctl" publish COM251 --metrics >/dev/null 2>"$work/bad.txt"
check "refused, --metrics without a value: exit 2" test $? -eq 2

report "qmxctl publish --metrics"
