#!/usr/bin/env bash
# The program on Wayland: a weston of its own (headless backend, private runtime folder),
# QT_QPA_PLATFORM=wayland, no X display.
#  1. QmxControl starts and maps its main window, ends cleanly on SIGTERM with its settings
#     written, and leaves the main window's saved place as it was (Wayland does not tell it).
#  2. The program's windows, driven as a user drives them (fault_app), connect an emulated
#     unit, open the graph window, log its readings and exit with 0; the log holds them.
# The windows are seen in the clients' Wayland protocol log (WAYLAND_DEBUG).
#
#   wayland.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../support/datafile.sh"
fail() {
    echo "wayland: $*" >&2
    for f in "$work"/*.log; do
        echo "--- $f (last lines)" >&2
        tail -n 15 "$f" >&2
    done
    exit 1
}
# Waits up to $1 tenths of a second for the command that follows.
wait_for() {
    local n=$1
    shift
    for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
    return 1
}

export XDG_RUNTIME_DIR="$work/run" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$HOME" "$work/data"
unset DISPLAY
export QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=qmx-wayland-test

weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --idle-time=0 --width=1280 --height=800 \
    >"$work/weston.log" 2>&1 &
weston_pid=$!
pids+=("$weston_pid")
wait_for 100 test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" || fail "weston did not start"

"$bin/qmx-sim" --unit 101:COM231 >"$work/sim.log" 2>&1 &
pids+=($!)
wait_for 50 grep -q COM231 "$work/sim.log" || fail "qmx-sim did not serve COM231"

# 1. Start, main window, clean exit. A saved place of the main window is kept.
settings="$XDG_CONFIG_HOME/Nortavisk/QmxControl/QmxControl.ini"
[[ -f "$bin/QmxControl.ini" && -f "$bin/QmxControlg.ini" ]] && settings="$bin/QmxControl.ini"
mkdir -p "$(dirname "$settings")"
[[ -f "$settings" ]] && cp "$settings" "$work/settings.kept"
printf '[System]\nLeft=123\nTop=45\n' >"$settings"
WAYLAND_DEBUG=client "$bin/QmxControl" >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
mapped() { grep -qE 'xdg_toplevel@[0-9]+\.set_title\("QmxControl"\)' "$work/app.log"; }
wait_for 150 mapped || fail "QmxControl showed no main window on Wayland"
sleep 1
kill -0 "$app" 2>/dev/null || fail "QmxControl ended by itself"
kill -TERM "$app"
status=0
wait "$app" || status=$?
[[ $status -eq 0 ]] || fail "QmxControl ended with $status on SIGTERM"
grep -q '^Left=123$' "$settings" && grep -q '^Top=45$' "$settings" ||
    fail "the main window's saved place was overwritten: $(tr '\n' ' ' <"$settings")"
grep -qi 'SaveFolder' "$settings" || fail "the settings were not written at the end"
[[ -f "$work/settings.kept" ]] && cp "$work/settings.kept" "$settings"
echo "wayland: QmxControl started, showed its main window and ended cleanly"

# 2. A unit connected, its graph and its log, and a clean exit.
status=0
WAYLAND_DEBUG=client "$bin/fault_app" --ports 231 --data "$work/data" --interval 100 --seconds 3 \
    >"$work/driver.log" 2>&1 || status=$?
[[ $status -eq 0 ]] || fail "the driven program ended with $status"
grep -q '^logging$' "$work/driver.log" || fail "the unit did not log"
grep -qE 'set_title\("QMX-101 ' "$work/driver.log" || fail "no monitor window was mapped"
titles=$(grep -cE 'xdg_toplevel@[0-9]+\.set_title\(' "$work/driver.log" || true)
[[ $titles -ge 3 ]] || fail "main, monitor and graph windows: only $titles mapped"
csv=$(find "$work/data" -name '*.csv' | head -n 1)
[[ -n "$csv" ]] || fail "no log file"
[[ "$(datafile_fact "$csv" header)" == 1 ]] || fail "the log has no header: $(datafile_facts "$csv")"
rows=$(datafile_fact "$csv" whole)
[[ $rows -ge 4 ]] || fail "the log holds $rows whole rows: $(datafile_facts "$csv")"
kill -0 "$weston_pid" 2>/dev/null || fail "weston went away"
echo "wayland: a unit connected, graphed and logged $rows rows; the program exited cleanly"
