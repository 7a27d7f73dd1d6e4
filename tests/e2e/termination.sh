#!/usr/bin/env bash
# A request to end the program while a wait or a dialog is up: for every window of the table
# and every kind of request (SIGTERM, SIGINT, SIGHUP, the main window's close as the toolkit
# hands it over, and optionally the window manager's close on a private Xvfb), the program
# ends with status 0, its settings file holds the connected unit's place, and the unit's log
# is whole: every row ends with a line feed and has as many fields as the first one.
set -u
source "$(dirname "$0")/../support/e2e.sh"
only="${2:-}"
trap 'rm -rf "$work"' EXIT

log_whole() { # folder
    local files=("$1"/*.csv)
    [[ -f "${files[0]}" ]] || return 1
    local f
    for f in "${files[@]}"; do
        [[ -s "$f" && "$(tail -c 1 "$f" | od -An -c | tr -d ' ')" == '\n' ]] || return 1
        # Rows after the header lines: as many fields as the first such row.
        awk -F, 'NF > 1 && /^[0-9]/ { if (!n) n = NF; else if (NF != n) bad = 1; rows++ }
                 END { exit (bad || rows == 0) }' "$f" || return 1
    done
}

# Where Xvfb is at hand, the window manager's close comes too, from an X server of the test's
# own, as a window manager sends it (QMX_WM_CLOSE=0 leaves it out). The other requests need no
# display.
display=
if [[ "${QMX_WM_CLOSE:-1}" == 1 ]] && command -v Xvfb >/dev/null; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display.txt" >"$work/xvfb.txt" 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$work"' EXIT
    for _ in $(seq 100); do [[ -s "$work/display.txt" ]] && break; sleep 0.1; done
    display=$(head -n 1 "$work/display.txt")
fi

for window in $("$bin/termination_app" --list); do
    [[ -n "$only" && "$window" != "$only" ]] && continue
    for request in TERM INT HUP CLOSE ${display:+WMCLOSE}; do
        dir="$work/$window-$request"
        failed_before=$failures
        mkdir -p "$dir"
        if [[ $request == WMCLOSE ]]; then
            # The window is held up a moment before the close, as a user's click comes.
            DISPLAY=":$display" QT_QPA_PLATFORM=xcb timeout -s KILL 60 "$bin/termination_app" "$window" "$request" \
                "$dir" 300 >"$dir/out.txt" 2>"$dir/err.txt"
        else
            timeout -s KILL 60 "$bin/termination_app" "$window" "$request" "$dir" >"$dir/out.txt" 2>"$dir/err.txt"
        fi
        status=$?
        row="$window / $request"
        check "$row: the window came up" grep -q "^up: $window\$" "$dir/out.txt"
        check "$row: the window went on the request" grep -q "^down: closing=1\$" "$dir/out.txt"
        check "$row: exit status 0 (was $status)" test "$status" -eq 0
        ini=$(sed -n 's/^ini: //p' "$dir/out.txt")
        check "$row: settings saved with the unit's place" grep -qs '^Com=201' "${ini:-/nonexistent}"
        check "$row: log whole" log_whole "$dir/data"
        if [[ $failures -ne $failed_before ]]; then
            sed 's/^/    out: /' "$dir/out.txt"
            grep -v -e propagateSizeHints -e XDG_RUNTIME_DIR "$dir/err.txt" | tail -5 | sed 's/^/    err: /'
        fi
    done
done
[[ $pass -gt 0 ]] || failures=$((failures + 1))
report termination
