#!/usr/bin/env bash
# qmxctl publish over TLS with a password, against a real mosquitto set up for both on loopback (a
# free port, a CA and a server certificate made here by openssl), with qmx-sim on pseudo-terminals:
# the readings arrive; a CA that did not sign the broker's certificate and a CA file that holds no
# certificate are refused and said. Then Home Assistant's retained discovery messages
# (--ha-discovery) on a plain broker.
set -u
source "$(dirname "$0")/../support/e2e.sh"
checker="$(dirname "$0")/../support/mqtt_vs_trace.py"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    [[ -n "${KEEP:-}" ]] && echo "$work" || rm -rf "$work"
}
trap cleanup EXIT
command -v mosquitto >/dev/null || PATH="$PATH:/usr/sbin"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# A CA, the broker's certificate for 127.0.0.1 signed by it, and another CA that signed nothing.
tls="$work/tls"
mkdir -p "$tls"
make_certificates() {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=QmxControl test CA" \
        -keyout "$tls/ca.key" -out "$tls/ca.crt" &&
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Another CA" \
            -keyout "$tls/other.key" -out "$tls/other.crt" &&
        openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
            -keyout "$tls/server.key" -out "$tls/server.csr" &&
        printf 'subjectAltName=IP:127.0.0.1\n' >"$tls/ext.txt" &&
        openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
            -extfile "$tls/ext.txt" -out "$tls/server.crt"
} 2>"$tls/openssl.txt"
check "openssl makes a CA and a server certificate" make_certificates

port=$(free_port)
mosquitto_passwd -c -b "$tls/passwd" lab s3cret 2>/dev/null
# The broker may drop to its own user to read these.
chmod 644 "$tls/passwd" "$tls/server.key"
chmod 755 "$tls" "$work"
cat >"$tls/mosquitto.conf" <<CONF
listener $port 127.0.0.1
cafile $tls/ca.crt
certfile $tls/server.crt
keyfile $tls/server.key
allow_anonymous false
password_file $tls/passwd
persistence false
CONF
mosquitto -c "$tls/mosquitto.conf" 2>"$tls/log.txt" &
pids+=("$!")
sub_tls=(-h 127.0.0.1 -p "$port" --cafile "$tls/ca.crt" -u lab -P s3cret)
tls_up() {
    for _ in $(seq 100); do mosquitto_pub "${sub_tls[@]}" -t probe -n 2>/dev/null && return 0; sleep 0.1; done
    return 1
}
check "mosquitto with TLS and a password on 127.0.0.1:$port" tls_up
mosquitto_sub "${sub_tls[@]}" -q 1 -v -t 'qmx/#' >"$tls/sub.txt" 2>/dev/null &
pids+=("$!")

"$bin/qmx-sim" --trace "$work/trace.txt" --unit 101:COM246 --unit 121:COM247 >/dev/null &
pids+=("$!")
for p in COM246 COM247; do
    for _ in $(seq 150); do [[ -f "$XDG_RUNTIME_DIR/qmxcontrol/ports/$p" ]] && break; sleep 0.1; done
done
sleep 0.5 # the subscriber in place
printf 's3cret\n' >"$work/pw"
chmod 600 "$work/pw"
login=(--user lab --password-file "$work/pw")

# TLS by the scheme and by --tls-ca with mqtt://: the readings arrive, in order, over TLS.
"$bin/qmxctl" publish COM246 --mqtt "mqtts://127.0.0.1:$port" --tls-ca "$tls/ca.crt" "${login[@]}" --site tls \
    --qos 1 --interval 100 --duration 3 2>"$work/tls.txt"
check "mqtts:// with --tls-ca and a password: exit 0 ($(tail -n 1 "$work/tls.txt"))" test $? -eq 0
"$bin/qmxctl" publish COM247 --mqtt "mqtt://127.0.0.1:$port" --tls-ca "$tls/ca.crt" "${login[@]}" --site flag \
    --qos 1 --interval 100 --duration 2 2>"$work/flag.txt"
check "mqtt:// with --tls-ca: exit 0 ($(tail -n 1 "$work/flag.txt"))" test $? -eq 0
sleep 0.5
out=$(python3 "$checker" "$work/trace.txt" "$tls/sub.txt" qmx/tls/QMX-101/COM246 COM246 1 V)
check "TLS: every reading in order: $out" test "${out#readings }" -ge 20 2>/dev/null
out=$(python3 "$checker" "$work/trace.txt" "$tls/sub.txt" qmx/flag/QMX-121/COM247 COM247 2 % ℃)
check "TLS by --tls-ca: every reading in order: $out" test "${out#readings }" -ge 10 2>/dev/null
check "TLS: no drops said" grep -q 'COM246: mqtt: [1-9][0-9]* messages published, 0 readings dropped' "$work/tls.txt"

# A CA that did not sign the broker's certificate, or the system's CAs, which do not know the
# test CA: no session, the reason said, attempts paced, nothing published.
while IFS='|' read -r name args; do
    eval "set -- $args"
    "$bin/qmxctl" publish COM246 "$@" "${login[@]}" --site wrong --interval 100 --duration 2 2>"$work/wrong.txt"
    code=$?
    check "$name: exit 0 ($code), the run ends on time" test $code -eq 0
    check "$name: 'certificate verify failed' said ($(grep -m 1 mqtt: "$work/wrong.txt" | tail -n 1))" \
        grep -q "COM246: mqtt: .*127.0.0.1:$port: TLS: certificate verify failed; trying again" "$work/wrong.txt"
    check "$name: attempts paced" test "$(grep -c 'certificate verify failed' "$work/wrong.txt")" -le 4
    check "$name: nothing published" grep -q 'COM246: mqtt: 0 messages published' "$work/wrong.txt"
done <<CASES
wrong CA|--mqtt mqtts://127.0.0.1:$port --tls-ca $tls/other.crt
the system's CAs|--mqtt mqtts://127.0.0.1:$port
CASES
check "wrong CA: nothing reached the subscriber" test "$(grep -c '^qmx/wrong/' "$tls/sub.txt")" -eq 0

# CA files refused before any unit is touched: exit 2 and the reason.
printf 'not a certificate\n' >"$work/junk.pem"
while IFS='|' read -r name file said; do
    "$bin/qmxctl" publish COM246 --mqtt "mqtts://127.0.0.1:$port" --tls-ca "$file" >/dev/null 2>"$work/bad.txt"
    code=$?
    check "refused, $name: exit 2 ($code)" test $code -eq 2
    check "refused, $name: '$said'" grep -qF -- "$said" "$work/bad.txt"
done <<CASES
no such CA file|$work/none.pem|cannot read the CA file $work/none.pem: No such file
CA file without a certificate|$work/junk.pem|the CA file $work/junk.pem holds no certificate
CA file a folder|$work|is not a regular file
CASES
"$bin/qmxctl" log COM246 --out "$work/x.csv" --mqtt "mqtt://127.0.0.1:$port" --tls-ca "$work/junk.pem" \
    >/dev/null 2>"$work/bad.txt"
code=$?
check "refused, log --tls-ca without a certificate: exit 2 ($code)" test $code -eq 2
check "refused, log --tls-ca without a certificate: said" grep -q 'holds no certificate' "$work/bad.txt"

# Home Assistant's discovery: a retained config message a channel, read by a subscriber that
# comes after the run, pointing at the channel's topic and the unit's status topic.
plain=$(free_port)
mkdir -p "$work/plain"
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$plain" >"$work/plain/mosquitto.conf"
mosquitto -c "$work/plain/mosquitto.conf" 2>"$work/plain/log.txt" &
pids+=("$!")
for _ in $(seq 100); do mosquitto_pub -h 127.0.0.1 -p "$plain" -t probe -n 2>/dev/null && break; sleep 0.1; done
"$bin/qmxctl" publish COM247 --mqtt "mqtt://127.0.0.1:$plain" --site ha --ha-discovery --interval 100 --duration 2 \
    2>"$work/ha.txt"
check "ha-discovery: exit 0 ($(tail -n 1 "$work/ha.txt"))" test $? -eq 0
mosquitto_sub -h 127.0.0.1 -p "$plain" -v -t 'homeassistant/#' -C 2 -W 5 >"$work/plain/ha.txt" 2>/dev/null
check "ha-discovery: two retained config messages" test "$(wc -l <"$work/plain/ha.txt")" -eq 2
judge_discovery() {
    python3 - "$work/plain/ha.txt" <<'PY'
import json, sys
seen = {}
for line in open(sys.argv[1]):
    topic, _, payload = line.rstrip("\n").partition(" ")
    seen[topic] = json.loads(payload)
for c, unit in ((1, "%"), (2, "℃")):
    uid = f"qmx_ha_QMX-121_COM247_CH{c}"
    p = seen[f"homeassistant/sensor/{uid}/config"]
    want = {"name": f"CH{c}", "unique_id": uid, "state_topic": f"qmx/ha/QMX-121/COM247/CH{c}",
            "value_template": "{{ value_json.value }}", "unit_of_measurement": unit,
            "availability_topic": "qmx/ha/QMX-121/COM247/status"}
    for k, v in want.items():
        assert p[k] == v, (k, p[k], v)
    d = p["device"]
    assert d["identifiers"] == ["qmx_ha_QMX-121_COM247"] and d["model"] == "QMX-121", d
    assert d["name"] and d["manufacturer"], d
PY
}
check "ha-discovery: name, topics, template, unit and device of each channel" judge_discovery
"$bin/qmxctl" publish COM247 --mqtt "mqtt://127.0.0.1:$plain" --site noha --interval 100 --duration 1 2>/dev/null
check "without --ha-discovery: no config message" \
    test "$(mosquitto_sub -h 127.0.0.1 -p "$plain" -v -t 'homeassistant/#' -W 2 2>/dev/null | grep -c noha)" -eq 0

report "qmxctl publish over TLS, Home Assistant discovery"
