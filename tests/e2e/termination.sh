#!/usr/bin/env bash
# A request to end the program while a wait or a dialog is up: for every window of the table
# and every kind of request (SIGTERM, SIGINT, SIGHUP, the main window's close), the program
# ends with status 0, its settings file holds the connected unit's place, and the unit's log
# is whole: every row ends with a line feed and has as many fields as the first one.
set -u
source "$(dirname "$0")/../support/check.sh"
bin="$1"
only="${2:-}"
work=$(mktemp -d)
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

for window in $("$bin/termination_app" --list); do
    [[ -n "$only" && "$window" != "$only" ]] && continue
    for request in TERM INT HUP CLOSE; do
        dir="$work/$window-$request"
        mkdir -p "$dir"
        timeout -s KILL 60 "$bin/termination_app" "$window" "$request" "$dir" >"$dir/out.txt" 2>"$dir/err.txt"
        status=$?
        row="$window / $request"
        check "$row: the window came up" grep -q "^up: $window\$" "$dir/out.txt"
        check "$row: exit status 0 (was $status)" test "$status" -eq 0
        ini=$(sed -n 's/^ini: //p' "$dir/out.txt")
        check "$row: settings saved with the unit's place" grep -qs '^Com=201' "${ini:-/nonexistent}"
        check "$row: log whole" log_whole "$dir/data"
        [[ $status -ne 0 ]] && sed 's/^/    /' "$dir/err.txt" | tail -5
    done
done
echo "termination: $pass passed, $failures failed"
[[ $failures -eq 0 && $pass -gt 0 ]]
