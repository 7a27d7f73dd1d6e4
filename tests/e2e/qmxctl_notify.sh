#!/usr/bin/env bash
# qmxctl watch --notify against a session bus and a notification daemon of its own (dbus-daemon with
# a private configuration, dunst on a virtual display of its own) and qmx-sim: the notifications of a
# raise and of a clear in dunst's history, the raise acknowledged by the daemon's ActionInvoked signal,
# a watch without a notification service (the bus without one, no bus at all, a service that never
# answers) that says so once and goes on printing its alarms, and one started before the service that
# notifies once the service has come.
set -u
source "$(dirname "$0")/../support/e2e.sh"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    [[ -n "${KEEP:-}" ]] && echo "$work" || rm -rf "$work"
}
trap cleanup EXIT
wait_for() { # tenths of a second, command...
    local n=$1
    shift
    for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
    return 1
}

# A virtual display on a free number.
display=
for n in $(seq 40 99); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -nolisten tcp -screen 0 1024x768x24 2>"$work/xvfb.txt" &
    pids+=($!)
    if wait_for 50 test -e "/tmp/.X11-unix/X$n" && kill -0 "${pids[-1]}" 2>/dev/null; then
        display=":$n"
        break
    fi
done
check "a virtual display" test -n "$display"

# A session bus of its own (its type in its configuration; no service files: nothing is started on
# demand) at a socket in $work.
bus() { # NAME: starts a bus; its address in $address
    cat >"$work/$1.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/$1.socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$work/$1.conf" --nofork --nopidfile >"$work/$1.out" 2>&1 &
    pids+=($!)
    address="unix:path=$work/$1.socket"
    wait_for 50 test -S "$work/$1.socket"
}
owned() { # NAME: the name has an owner on the bus
    dbus-send --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
        "string:$1" 2>/dev/null | grep -q 'boolean true'
}

export DBUS_SESSION_BUS_ADDRESS
bus notify
DBUS_SESSION_BUS_ADDRESS=$address
check "a session bus" test -S "$work/notify.socket"

"$bin/qmx-sim" --unit "101:COM241" --unit "101:COM242" --unit "101:COM243" --unit "101:COM244" \
    --unit "101:COM245" >"$work/sim.txt" &
pids+=($!)
check "the emulator's ports" wait_for 150 test -f "$XDG_RUNTIME_DIR/qmxcontrol/ports/COM245"
in_output() { # file, extended regex
    grep -qE "$2" "$1" 2>/dev/null
}

# A watch that starts before the notification service: off, then on again once it answers.
"$bin/qmxctl" watch COM245 --interval 100 --notify --rule "CH1 above 3.3" --rule "CH1 below 3.3" \
    >"$work/late.txt" 2>"$work/late.err" &
late=$!
pids+=($late)
check "late: notifications are off before the service runs" \
    wait_for 100 in_output "$work/late.err" '^qmxctl: notifications are off: no notification service: '

mkdir -p "$work/dunst"
cat >"$work/dunst/dunstrc" <<CONF
[global]
    font = IPAGothic 10
    # Nothing goes away on its own: a notification is in the history once it was closed.
    idle_threshold = 0
[urgency_normal]
    timeout = 0
CONF
DISPLAY=$display dunst -config "$work/dunst/dunstrc" >"$work/dunst/log.txt" 2>&1 &
pids+=($!)
check "dunst owns org.freedesktop.Notifications" wait_for 100 owned org.freedesktop.Notifications

# The history of dunst: the notifications closed so far, as "id|summary|body" lines.
history() {
    dunstctl close-all
    dunstctl history | python3 -c '
import json, sys
for n in json.load(sys.stdin)["data"][0]:
    print("%d|%s|%s" % (n["id"]["data"], n["summary"]["data"], n["body"]["data"].replace("\n", "\\n")))'
}
in_history() { # extended regex of a line
    history >"$work/history.txt" 2>&1
    grep -qE "$1" "$work/history.txt"
}

"$bin/qmxctl" watch COM241 --interval 100 --notify --rule "CH1 above 3.3 latch" >"$work/watch.txt" \
    2>"$work/watch.err" &
watcher=$!
pids+=($watcher)
check "raise printed" wait_for 600 in_output "$work/watch.txt" ' raise QMX-101 COM241 CH1 3\.[0-9]+ V: CH1 above 3.3 latch$'
raise='^[0-9]+\|アラーム: QMX-101 COM241 CH1\|CH1 above 3.3 latch\\n3\.[0-9]+ V$'
check "raise in dunst's history" wait_for 50 in_history "$raise"
id=$(grep -E "$raise" "$work/history.txt" | tail -1 | cut -d'|' -f1)
invoke() { # ID KEY: the daemon's signal that the user chose an action
    dbus-send --session --type=signal /org/freedesktop/Notifications \
        org.freedesktop.Notifications.ActionInvoked "uint32:$1" "string:$2"
}
# Another action, and another notification's id, acknowledge nothing.
invoke "${id:-0}" other
invoke $((${id:-0} + 1000)) acknowledge
sleep 1
check "no acknowledge for another action or id" bash -c "! grep -q ' acknowledge ' \"\$1\"" _ "$work/watch.txt"
invoke "${id:-0}" acknowledge
check "acknowledged by the notification's action" \
    wait_for 50 in_output "$work/watch.txt" ' acknowledge QMX-101 COM241 CH1 .*: CH1 above 3.3 latch$'
check "clear printed" wait_for 600 in_output "$work/watch.txt" ' clear QMX-101 COM241 CH1 .*: CH1 above 3.3 latch$'
check "clear in dunst's history" \
    wait_for 50 in_history '^[0-9]+\|アラーム解除: QMX-101 COM241 CH1\|CH1 above 3.3 latch\\n[0-9.]+ V$'
check "one acknowledge line" test "$(grep -c ' acknowledge ' "$work/watch.txt")" -eq 1
check "no complaints: $(head -c 300 "$work/watch.err")" test ! -s "$work/watch.err"
kill -TERM $watcher
wait $watcher
check "watch --notify ends on SIGTERM with 0" test $? -eq 0

# The late watch: its next alarm after the service came (it asks again after a few seconds).
check "late: notifications are on again" wait_for 600 in_output "$work/late.err" '^qmxctl: notifications are on again$'
check "late: its alarm in dunst's history" wait_for 50 in_history '^[0-9]+\|アラーム(解除)?: QMX-101 COM245 CH1\|'
check "late: said once each: $(head -c 300 "$work/late.err")" test "$(grep -c '' "$work/late.err")" -eq 2
kill -TERM $late
wait $late
check "late: exit 0 on SIGTERM" test $? -eq 0

# Without a notification service: said once, and the alarms still printed.
bus quiet
quiet_bus=$address
bus hung
hung_bus=$address
DBUS_SESSION_BUS_ADDRESS=$hung_bus "$bin/hung_notifications" >"$work/hung.txt" 2>&1 &
pids+=($!)
check "a service that never answers" wait_for 50 grep -q ready "$work/hung.txt"
while read -r name port address; do
    DBUS_SESSION_BUS_ADDRESS=$address timeout 60 "$bin/qmxctl" watch "$port" --interval 100 --notify \
        --rule "CH1 above 3.3" --rule "CH1 below 3.3" >"$work/$name.txt" 2>"$work/$name.err" &
    watcher=$!
    pids+=($watcher)
    check "$name: raise printed" wait_for 600 in_output "$work/$name.txt" " raise QMX-101 $port CH1 "
    check "$name: clear printed" wait_for 600 in_output "$work/$name.txt" " clear QMX-101 $port CH1 "
    kill -TERM $watcher
    wait $watcher
    check "$name: exit 0 on SIGTERM" test $? -eq 0
    check "$name: notifications are off, said once: $(head -c 300 "$work/$name.err")" \
        test "$(grep -c '^qmxctl: notifications are off: ' "$work/$name.err")" -eq 1
    check "$name: nothing else said" test "$(grep -c '' "$work/$name.err")" -eq 1
done <<LIST
no-service COM242 $quiet_bus
no-bus COM243 unix:path=$work/nothing.socket
hung-service COM244 $hung_bus
LIST

report "qmxctl watch --notify"
