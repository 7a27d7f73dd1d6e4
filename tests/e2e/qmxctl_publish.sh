#!/usr/bin/env bash
# qmxctl publish against a real mosquitto on loopback (a free port, a folder of its own) and qmx-sim
# on pseudo-terminals: every reading arrives in order with its topic and payload, the status topic
# and the last will, the broker killed and started again, and the arguments it refuses.
set -u
source "$(dirname "$0")/../support/trace.sh"
source "$(dirname "$0")/../support/e2e.sh"
checker="$(dirname "$0")/../support/mqtt_vs_trace.py"
pids=()
broker=""
cleanup() {
    for p in "${pids[@]}" $broker; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    [[ -n "${KEEP:-}" ]] && echo "$work" || rm -rf "$work"
}
trap cleanup EXIT

command -v mosquitto >/dev/null || PATH="$PATH:/usr/sbin"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/broker"
cat >"$work/broker/mosquitto.conf" <<CONF
listener $port 127.0.0.1
allow_anonymous true
persistence false
log_dest stderr
CONF
start_broker() {
    mosquitto -c "$work/broker/mosquitto.conf" 2>>"$work/broker/log.txt" &
    broker=$!
    for _ in $(seq 100); do mosquitto_pub -h 127.0.0.1 -p "$port" -t probe -n 2>/dev/null && return 0; sleep 0.1; done
    return 1
}
# A subscriber to everything, writing "topic payload" lines to FILE; returns once it is subscribed.
subscribe() { # FILE
    mosquitto_sub -h 127.0.0.1 -p "$port" -q 1 -v -t '#' >"$1" &
    pids+=($!)
    for _ in $(seq 100); do
        mosquitto_pub -h 127.0.0.1 -p "$port" -t ready -m "$1" 2>/dev/null
        grep -q "^ready $1\$" "$1" && return 0
        sleep 0.1
    done
    return 1
}
registered() {
    for p in "$@"; do
        for _ in $(seq 150); do [[ -f "$XDG_RUNTIME_DIR/qmxcontrol/ports/$p" ]] && break; sleep 0.1; done
    done
}
statuses() { grep -c "^$1 " "$2"; } # lines of TOPIC in FILE
last_status() { grep "^$1 " "$2" | tail -n 1 | cut -d' ' -f2; }

check "mosquitto starts on 127.0.0.1:$port" start_broker
"$bin/qmx-sim" --trace "$work/trace.txt" --unit 101:COM241 --unit 106:COM242 --unit 121:COM243 >/dev/null &
pids+=($!)
registered COM241 COM242 COM243
check "subscriber ready" subscribe "$work/sub.txt"
url="mqtt://127.0.0.1:$port"

# Every reading, in order, on its channel's topic, with the payload's fields.
"$bin/qmxctl" publish COM241 COM242 --mqtt "$url" --site lab1 --qos 1 --interval 100 --duration 3 2>"$work/run.txt"
check "publish: exit 0 ($(tail -n 1 "$work/run.txt"))" test $? -eq 0
sleep 0.5 # the subscriber's last messages
for unit in "QMX-101/COM241 1 V" "QMX-106/COM242 4 mA mA mA mA"; do
    set -- $unit
    base="qmx/lab1/$1" p="${1#*/}" n="$2"
    shift 2
    out=$(python3 "$checker" "$work/trace.txt" "$work/sub.txt" "$base" "$p" "$n" "$@")
    check "publish $base: every reading in order: $out" test "${out#readings }" -ge 20 2>/dev/null
    check "publish $base: status online, then offline" \
        test "$(grep "^$base/status " "$work/sub.txt" | cut -d' ' -f2 | tr '\n' ' ')" = "online offline "
done
check "publish: no drops said" grep -q 'COM241: mqtt: [0-9]* messages published, 0 readings dropped' "$work/run.txt"

# QoS 0 and a prefix of two levels: the messages arrive there.
"$bin/qmxctl" publish COM243 --mqtt "$url" --topic-prefix lab/qmx --site s2 --interval 100 --duration 2 2>/dev/null
check "qos 0, prefix lab/qmx: exit 0" test $? -eq 0
sleep 0.3
out=$(python3 "$checker" "$work/trace.txt" "$work/sub.txt" "lab/qmx/s2/QMX-121/COM243" COM243 2 % ℃)
check "qos 0, prefix lab/qmx: every reading in order: $out" test "${out#readings }" -ge 10 2>/dev/null

# Alarm states, retained on .../CH1/alarm: the emulated QMX-101 follows a 20 s sine around 3.3 V, so
# "CH1 above 3.3" raises, is acknowledged by SIGUSR1, and clears; a second rule on the channel has
# .../CH1/alarm/2. A subscriber that keeps the retain flag sees each event as sent, and a late one
# the current states.
alarm_topic="qmx/alarm/QMX-101/COM241/CH1/alarm"
mosquitto_sub -h 127.0.0.1 -p "$port" -q 1 -V 5 --retain-as-published -F '%r %t %p' -t 'qmx/alarm/#' \
    >"$work/alarm-sub.txt" &
pids+=($!)
sleep 0.5
"$bin/qmxctl" publish COM241 --mqtt "$url" --site alarm --interval 100 --rule 'CH1 above 3.3' --rule 'CH1 below -1' \
    2>"$work/alarm.txt" &
alarmer=$!
alarm_seen() { grep -q "^1 $alarm_topic {.*\"state\":\"$1\",\"rule\":\"CH1 above 3.3\",\"value\":$2,\"event\":\"$3\"}\$" "$work/alarm-sub.txt"; }
for _ in $(seq 300); do alarm_seen raised '3\.[0-9.e-]*' raise && break; sleep 0.1; done
check "alarm: a retained raise with its value" alarm_seen raised '3\.[0-9.e-]*' raise
kill -USR1 $alarmer
for _ in $(seq 50); do alarm_seen acknowledged '\(null\|[-0-9.e+]*\)' acknowledge && break; sleep 0.1; done
check "alarm: SIGUSR1 acknowledges, retained" alarm_seen acknowledged '\(null\|[-0-9.e+]*\)' acknowledge
for _ in $(seq 200); do alarm_seen normal '\(null\|[-0-9.e+]*\)' clear && break; sleep 0.1; done
check "alarm: a retained clear" alarm_seen normal '\(null\|[-0-9.e+]*\)' clear
late=$(mosquitto_sub -h 127.0.0.1 -p "$port" -t "$alarm_topic" -t "$alarm_topic/2" -v -C 2 -W 5 | sort)
check "alarm: a late subscriber has the cleared state" \
    grep -q "^$alarm_topic {\"time\":\"[-0-9T:.+]*\",\"state\":\"normal\",\"rule\":\"CH1 above 3.3\",.*\"event\":\"clear\"}\$" <<<"$late"
check "alarm: the second rule's state on .../alarm/2" \
    grep -q "^$alarm_topic/2 {\"time\":\"[^\"]*\",\"state\":\"normal\",\"rule\":\"CH1 below -1\",\"value\":null,\"event\":null}\$" <<<"$late"
kill -TERM $alarmer
wait $alarmer
check "alarm: exit 0" test $? -eq 0
# qmxctl log --mqtt --rule publishes its rules' states as well.
"$bin/qmxctl" log COM241 --out "$work/alarm.csv" --interval 100 --mqtt "$url" --site logalarm --rule 'CH1 above 3.3' \
    --duration 2 2>"$work/logalarm.txt"
check "log --mqtt --rule: exit 0" test $? -eq 0
check "log --mqtt --rule: the rule's state retained" \
    grep -q '"rule":"CH1 above 3.3"' <<<"$(mosquitto_sub -h 127.0.0.1 -p "$port" -t qmx/logalarm/QMX-101/COM241/CH1/alarm -C 1 -W 5)"

# The last will: qmxctl killed, the broker marks the unit offline.
status="qmx/will/QMX-101/COM241/status"
"$bin/qmxctl" publish COM241 --mqtt "$url" --site will --interval 100 2>"$work/will.txt" &
victim=$!
for _ in $(seq 100); do [[ "$(last_status $status "$work/sub.txt")" == online ]] && break; sleep 0.1; done
check "last will: online while it runs" test "$(last_status $status "$work/sub.txt")" = online
{
    kill -KILL $victim
    wait $victim
} 2>/dev/null
for _ in $(seq 100); do [[ "$(last_status $status "$work/sub.txt")" == offline ]] && break; sleep 0.1; done
check "last will: offline after SIGKILL" test "$(last_status $status "$work/sub.txt")" = offline
check "last will: a retained offline for a late subscriber" \
    test "$(mosquitto_sub -h 127.0.0.1 -p "$port" -t "$status" -C 1 -W 5)" = offline

# The broker killed and started again: publishing resumes, and the readings it missed are dropped
# and counted, while the unit is read on.
"$bin/qmxctl" publish COM242 --mqtt "$url" --site restart --interval 10 --queue 50 --duration 9 \
    --rule 'CH1 above 1000' 2>"$work/restart.txt" &
runner=$!
topic="qmx/restart/QMX-106/COM242/CH1"
for _ in $(seq 100); do grep -q "^$topic " "$work/sub.txt" && break; sleep 0.1; done
check "restart: messages before" grep -q "^$topic " "$work/sub.txt"
{
    kill -KILL $broker
    wait $broker
} 2>/dev/null
sleep 2
check "broker started again" start_broker
check "restart: a new subscriber" subscribe "$work/sub2.txt"
for _ in $(seq 100); do grep -q "^$topic " "$work/sub2.txt" && break; sleep 0.1; done
check "restart: publishing resumed" grep -q "^$topic " "$work/sub2.txt"
# The broker keeps nothing over its restart: the alarm's state is sent again on the new connection.
check "restart: the alarm's state sent again" \
    grep -q "^$topic/alarm {.*\"state\":\"normal\",\"rule\":\"CH1 above 1000\"" "$work/sub2.txt"
wait $runner
check "restart: exit 0" test $? -eq 0
check "restart: the loss said" grep -q 'COM242: mqtt: broker lost' "$work/restart.txt"
check "restart: connected twice" test "$(grep -c 'COM242: mqtt: connected to' "$work/restart.txt")" -ge 2
dropped=$(sed -n 's/.*COM242: mqtt: [0-9]* messages published, \([0-9]*\) readings dropped/\1/p' "$work/restart.txt")
check "restart: drops counted (${dropped:-none})" test "${dropped:-0}" -gt 0
# After it, the readings come in order; one may be missing only where the queue dropped it (a slow
# machine, a sanitizer's build): never more than the drops counted.
out=$(python3 "$checker" --gaps "$work/trace.txt" "$work/sub2.txt" "qmx/restart/QMX-106/COM242" COM242 4 mA mA mA mA)
read -r _ got _ gaps <<<"$out"
check "restart: after it, the readings in order: $out" test "${got:-0}" -ge 20 -a "${gaps:-x}" -le "${dropped:-0}" 2>/dev/null

# qmxctl log --mqtt through a broker restart: the CSV log loses no row, publishing resumes and
# the readings missed meanwhile are dropped and counted.
"$bin/qmxctl" log COM243 --out "$work/both.csv" --interval 100 --mqtt "$url" --site both --queue 5 --duration 7 \
    2>"$work/both.txt" &
logger=$!
topic="qmx/both/QMX-121/COM243/CH1"
for _ in $(seq 100); do grep -q "^$topic " "$work/sub2.txt" && break; sleep 0.1; done
check "log --mqtt: messages before" grep -q "^$topic " "$work/sub2.txt"
{
    kill -KILL $broker
    wait $broker
} 2>/dev/null
sleep 2
check "log --mqtt: broker started again" start_broker
check "log --mqtt: a new subscriber" subscribe "$work/sub3.txt"
for _ in $(seq 100); do grep -q "^$topic " "$work/sub3.txt" && break; sleep 0.1; done
check "log --mqtt: publishing resumed" grep -q "^$topic " "$work/sub3.txt"
wait $logger
check "log --mqtt: exit 0" test $? -eq 0
read -r lost foreign < <(lost_vs_trace "$work/both.csv" "$work/trace.txt")
check "log --mqtt: no row lost ($lost lost, $foreign foreign, $(datafile_fact "$work/both.csv" rows) rows)" \
    test "$lost" -eq 0 -a "$foreign" -eq 0
dropped=$(sed -n 's/.*COM243: mqtt: [0-9]* messages published, \([0-9]*\) readings dropped/\1/p' "$work/both.txt")
check "log --mqtt: drops counted (${dropped:-none})" test "${dropped:-0}" -gt 0

# A broker that wants a password: the right one logs in, a wrong one is refused and said.
auth_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/auth"
mosquitto_passwd -c -b "$work/auth/passwd" lab s3cret 2>/dev/null
chmod 644 "$work/auth/passwd" # the broker may drop to its own user to read it
printf 'listener %s 127.0.0.1\nallow_anonymous false\npassword_file %s\npersistence false\n' \
    "$auth_port" "$work/auth/passwd" >"$work/auth/mosquitto.conf"
chmod 755 "$work/auth" "$work"
mosquitto -c "$work/auth/mosquitto.conf" 2>"$work/auth/log.txt" &
pids+=($!)
for _ in $(seq 100); do mosquitto_pub -h 127.0.0.1 -p "$auth_port" -u lab -P s3cret -t probe -n 2>/dev/null && break; sleep 0.1; done
mosquitto_sub -h 127.0.0.1 -p "$auth_port" -u lab -P s3cret -v -t 'qmx/#' >"$work/auth/sub.txt" &
pids+=($!)
sleep 0.5
printf 's3cret\n' >"$work/pw-right"
printf 'wrong\n' >"$work/pw-wrong"
chmod 600 "$work/pw-right" "$work/pw-wrong"
"$bin/qmxctl" publish COM241 --mqtt "mqtt://127.0.0.1:$auth_port" --site auth --user lab --password-file "$work/pw-right" \
    --interval 100 --duration 2 2>"$work/auth/right.txt"
check "password login: exit 0" test $? -eq 0
sleep 0.3
check "password login: the readings arrive" grep -q '^qmx/auth/QMX-101/COM241/CH1 {' "$work/auth/sub.txt"
"$bin/qmxctl" publish COM241 --mqtt "mqtt://127.0.0.1:$auth_port" --site auth --user lab --password-file "$work/pw-wrong" \
    --interval 100 --duration 2 2>"$work/auth/wrong.txt"
check "wrong password: the refusal said" grep -q 'COM241: mqtt: the broker refused the connection: .*not authori[sz]ed' "$work/auth/wrong.txt"
check "wrong password: attempts paced ($(grep -c 'refused the connection' "$work/auth/wrong.txt") in 2 s)" test "$(grep -c 'refused the connection' "$work/auth/wrong.txt")" -le 4

# A broker that takes the connection and never reads nor answers: the unit is read on, the readings
# drop from the queue and are counted, and the run ends on time.
mute_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(8)
held = [s.accept()[0] for _ in range(8)]
time.sleep(600)' "$mute_port" &
pids+=($!)
sleep 0.3
before=$(grep -c '^COM242,' "$work/trace.txt")
"$bin/qmxctl" publish COM242 --mqtt "mqtt://127.0.0.1:$mute_port" --interval 10 --queue 100 --duration 3 2>"$work/mute.txt"
check "mute broker: exit 0" test $? -eq 0
read_n=$(( $(grep -c '^COM242,' "$work/trace.txt") - before ))
dropped=$(sed -n 's/.*COM242: mqtt: 0 messages published, \([0-9]*\) readings dropped/\1/p' "$work/mute.txt")
# Every reading read is either still in the queue (at most 100) or dropped and counted.
check "mute broker: $read_n readings read, ${dropped:-none} dropped" \
    test "$read_n" -ge 150 -a "${dropped:-0}" -ge $((read_n - 100 - 20))

# Arguments refused before any unit is touched: exit 2 and the reason.
echo secret >"$work/pw-open"
chmod 644 "$work/pw-open"
while IFS='|' read -r name args said; do
    eval "set -- $args"
    "$bin/qmxctl" publish COM241 "$@" >/dev/null 2>"$work/bad.txt"
    code=$?
    check "refused, $name: exit 2 ($code)" test $code -eq 2
    check "refused, $name: '$said'" grep -qF -- "$said" "$work/bad.txt"
done <<CASES
bad scheme|--mqtt http://127.0.0.1:$port|bad scheme 'http'
bad port|--mqtt mqtt://127.0.0.1:70000|bad port '70000'
port not a number|--mqtt mqtt://127.0.0.1:mqtt|bad port 'mqtt'
prefix with +|--mqtt $url --topic-prefix 'qmx/+'|wildcard '+'
prefix with #|--mqtt $url --topic-prefix 'qmx#'|wildcard '#'
site with /|--mqtt $url --site a/b|has a '/'
password file readable by others|--mqtt $url --user u --password-file $work/pw-open|is readable by others (mode 0644)
no broker|--site x|publish needs --mqtt
qos 2|--mqtt $url --qos 2|bad option '--qos 2'
CASES

report "qmxctl publish"
