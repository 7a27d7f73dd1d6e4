#!/usr/bin/env bash
# qmxctl log --mqtt of a QMX-106 at 100 ms (QMX_INTERVAL ms if set) through a broker that is killed and started again:
#   mqtt.log_rows_lost_broker_down  readings the unit sent (qmx-sim's trace) that the CSV log lacks,
#                                   between its first row and its last
# A mosquitto of its own on a free loopback port, qmx-sim on pseudo-terminals, a private folder.
# Prints "not run (...)" and fails when the broker's loss was not lived through (never said, no
# second connection) or no row of the log was found in the trace.
# KEEP=1 leaves the work folder (its name on stderr).
# Usage: mqtt_log_broker_down.sh BIN_DIR [SECONDS]
set -u
bin=$(cd "$1" && pwd)
seconds=${2:-12}
# shellcheck source=tests/support/trace.sh
source "$(dirname "$0")/../tests/support/trace.sh"
command -v mosquitto >/dev/null || PATH="$PATH:/usr/sbin"
work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
pids=()
broker=""
cleanup() {
    local p
    for p in "${pids[@]}" $broker; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    if [[ -n "${KEEP:-}" ]]; then echo "$work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
not_run() {
    echo "mqtt.log_rows_lost_broker_down: not run ($1)"
    exit 1
}

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n' "$port" >"$work/mosquitto.conf"
start_broker() {
    mosquitto -c "$work/mosquitto.conf" 2>/dev/null &
    broker=$!
    for _ in $(seq 100); do mosquitto_pub -h 127.0.0.1 -p "$port" -t probe -n 2>/dev/null && return 0; sleep 0.1; done
    return 1
}
start_broker || not_run "mosquitto did not start"
"$bin/qmx-sim" --trace "$work/trace.txt" --unit 106:COM251 >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 150); do [[ -f "$XDG_RUNTIME_DIR/qmxcontrol/ports/COM251" ]] && break; sleep 0.1; done

"$bin/qmxctl" log COM251 --out "$work/log.csv" --interval "${QMX_INTERVAL:-100}" --mqtt "mqtt://127.0.0.1:$port" --site bench \
    --duration "$seconds" 2>"$work/log.txt" &
logger=$!
pids+=("$logger")
for _ in $(seq 100); do grep -q 'COM251: mqtt: connected to' "$work/log.txt" && break; sleep 0.1; done
sleep $((seconds / 4))
kill -KILL "$broker"
wait "$broker" 2>/dev/null
broker=""
sleep $((seconds / 3))
start_broker || not_run "mosquitto did not start again"
wait "$logger" || not_run "qmxctl log failed: $(tail -n 1 "$work/log.txt")"
grep -q 'COM251: mqtt: broker lost' "$work/log.txt" || not_run "the broker's loss was not said"
(($(grep -c 'COM251: mqtt: connected to' "$work/log.txt") >= 2)) || not_run "no second connection"
read -r lost foreign < <(lost_vs_trace "$work/log.csv" "$work/trace.txt")
((lost >= 0)) || not_run "no row of the log found in the trace"
((foreign == 0)) || not_run "$foreign rows the unit never sent"
echo "mqtt.log_rows_lost_broker_down: $lost"
