#!/usr/bin/env bash
# qmxctl watch against qmx-sim: the QMX-101's value follows a 20 s sine around 3.3 V, so rules
# with their level at the middle raise and clear within one period. The lines, the alarm log,
# the command with its environment, an acknowledgement by SIGUSR1 and the refusal of bad rules.
set -u
source "$(dirname "$0")/../support/e2e.sh"

"$bin/qmx-sim" --unit "101:COM231" --unit "101:COM232" --unit "101:COM233,disconnect=4" >"$work/sim.txt" &
sim=$!
watcher=
unplugged=
trap 'kill $watcher $unplugged $sim 2>/dev/null; wait $watcher $sim 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 150); do [[ -f "$XDG_RUNTIME_DIR/qmxcontrol/ports/COM233" ]] && break; sleep 0.1; done

# A unit unplugged after 4 s: watch goes on, and its no-data rule raises.
"$bin/qmxctl" watch COM233 --interval 100 --rule "CH1 nodata 2" >"$work/unplugged.txt" 2>"$work/unplugged.err" &
unplugged=$!

# qmxctl log with rules, meanwhile on the other unit: the raised rules in the alarms column.
"$bin/qmxctl" log COM232 --interval 100 --duration 24 --out "$work/log.csv" --rule "CH1 above 3.3 hysteresis 0.1" \
    --rule "COM232 CH1 nodata 5" 2>"$work/log.err" &
logger=$!

# Bad rules: exit 2 with the reason, before and after the unit is known.
bad_rule() { # expected reason, rule
    local out
    out=$("$bin/qmxctl" watch COM231 --rule "$2" 2>&1 >/dev/null)
    local code=$?
    check "bad rule '$2': exit 2 ($code)" test $code -eq 2
    check "bad rule '$2': reason" grep -qF -- "$1" <<<"$out"
}
bad_rule "'24,5' is not a number" "CH1 above 24,5"
bad_rule "QMX-101 has no CH2" "CH2 above 1"
bad_rule "'250 mA' is not in V" "CH1 above 250 mA"
bad_rule "is not below the high level" "CH1 outside 4 3"
out=$("$bin/qmxctl" watch COM231 --rule "CH1 above 1" --exec "say 'open" 2>&1)
check "bad --exec: exit 2" test $? -eq 2
check "bad --exec: reason" grep -qF "quote is not closed" <<<"$out"

"$bin/qmxctl" watch COM231 --interval 100 --rule "CH1 above 3300 mV hysteresis 0.1" \
    --rule "CH1 below 3.3 latch" --log "$work/alarms.csv" \
    --exec "sh -c 'echo \"\$QMX_ALARM_STATE \$QMX_MODEL \$QMX_PORT \$QMX_CHANNEL \$QMX_UNIT \$QMX_VALUE|\$QMX_RULE\" >>\"\$0\"' '$work/exec out.txt'" \
    >"$work/watch.txt" 2>"$work/watch.err" &
watcher=$!
wait_line() { # pattern: up to 60 s (one period is 20 s)
    for _ in $(seq 600); do grep -qE "$1" "$work/watch.txt" 2>/dev/null && return 0; sleep 0.1; done
    return 1
}
check "above: raise" wait_line ' raise QMX-101 COM231 CH1 3\.[0-9]+ V: CH1 above 3300 mV hysteresis 0.1$'
check "above: clear" wait_line ' clear QMX-101 COM231 CH1 3\.[0-9]+ V: CH1 above 3300 mV hysteresis 0.1$'
check "below: raise" wait_line ' raise QMX-101 COM231 CH1 [23]\.[0-9]+ V: CH1 below 3.3 latch$'
kill -USR1 $watcher
check "below: acknowledged by SIGUSR1" wait_line ' acknowledge QMX-101 COM231 CH1 .*: CH1 below 3.3 latch$'
check "below: clear" wait_line ' clear QMX-101 COM231 CH1 .*: CH1 below 3.3 latch$'
kill -TERM $watcher
wait $watcher
code=$?
watcher=
check "watch ends on SIGTERM with 0 ($code)" test $code -eq 0
check "time stamps carry the UTC offset" grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}[+-][0-9]{2}:[0-9]{2} raise ' "$work/watch.txt"
check "no complaints: $(head -c 300 "$work/watch.err")" test ! -s "$work/watch.err"

check "log header" test "$(head -1 "$work/alarms.csv")" = "time,unit,channel,rule,state,value"
check "log: raised" grep -qE ',QMX-101 COM231,CH1,CH1 above 3300 mV hysteresis 0.1,raised,3\.[0-9]+$' "$work/alarms.csv"
check "log: normal" grep -qE ',QMX-101 COM231,CH1,CH1 above 3300 mV hysteresis 0.1,normal,3\.[0-9]+$' "$work/alarms.csv"
check "log: acknowledged" grep -qE ',CH1 below 3.3 latch,acknowledged,' "$work/alarms.csv"
check "log: one row per line printed" test "$(($(wc -l <"$work/alarms.csv") - 1))" -eq "$(grep -c ' \(raise\|acknowledge\|clear\) ' "$work/watch.txt")"

# The command ran on raise and clear (not on acknowledge), with the alarm in its environment.
for _ in $(seq 100); do [[ $(grep -c '' "$work/exec out.txt" 2>/dev/null) -ge 4 ]] && break; sleep 0.1; done
check "command on raise" grep -qE '^raised QMX-101 COM231 CH1 V 3\.[0-9]+\|CH1 above 3300 mV hysteresis 0.1$' "$work/exec out.txt"
check "command on clear" grep -qE '^normal QMX-101 COM231 CH1 V 3\.[0-9]+\|CH1 below 3.3 latch$' "$work/exec out.txt"
check "no command on acknowledge" bash -c "! grep -q '^acknowledged' \"\$1\"" _ "$work/exec out.txt"

check "unplugged: nodata raised" grep -qE ' raise QMX-101 COM233 CH1 .*: CH1 nodata 2$' "$work/unplugged.txt"
check "unplugged: said, and waited for" grep -q 'waiting for it on COM233' "$work/unplugged.err"
check "unplugged: still watching" kill -0 $unplugged
kill -TERM $unplugged
wait $unplugged
check "unplugged: exit 0 on SIGTERM" test $? -eq 0
unplugged=

wait $logger
check "log with rules: exit 0" test $? -eq 0
check "log: alarms column" bash -c "sed -n 6p \"\$1\" | tr -d '\r' | grep -q ',range,alarms$'" _ "$work/log.csv"
check "log: rows with the raised rule" grep -q ',CH1 above 3.3 hysteresis 0.1'$'\r''$' "$work/log.csv"
check "log: rows without" grep -q ',[0-9]*,'$'\r''$' "$work/log.csv"
check "log: nodata never raised" bash -c "! grep -q nodata \"\$1\"" _ "$work/log.csv"
"$bin/qmxctl" log COM232 --out "$work/bad.csv" --rule "COM239 CH1 above 3" 2>"$work/bad.txt"
check "log: a rule of a unit not logged, exit 2" test $? -eq 2
check "log: ... with the reason" grep -q "COM239 is not logged" "$work/bad.txt"

report "qmxctl watch"
