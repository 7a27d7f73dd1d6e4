#!/usr/bin/env bash
# The grid's sleeps under libfaketime, as the soak runs the program and qmxctl: libfaketime
# (with FAKETIME_DONT_FAKE_MONOTONIC) turns an absolute monotonic sleep into an invalid time, and
# a loop of such sleeps must still sleep rather than spin.
set -u
bin=$(cd "$1" && pwd)
failures=0
check() { # name, condition...
    local name="$1"
    shift
    if "$@"; then echo "ok: $name"; else echo "FAIL: $name"; failures=$((failures + 1)); fi
}
lib=$(ls /usr/lib/*/faketime/libfaketimeMT.so.1 2>/dev/null | head -n 1)
[[ -n "$lib" ]] || { echo "FAIL: libfaketime is missing (Debian package faketime)"; exit 1; }
field() { sed -n "s/.*$1=\([-0-9.]*\).*/\1/p" <<<"$2"; }
for faked in 0 1; do
    if ((faked)); then
        out=$(LD_PRELOAD="$lib" FAKETIME="+86400" FAKETIME_DONT_FAKE_MONOTONIC=1 "$bin/grid_sleep_probe" 20)
        check "faked: the absolute sleep is refused as the soak meets it ($out)" test "$(field absolute "$out")" = 22
    else
        out=$("$bin/grid_sleep_probe" 20)
        check "plain: the absolute sleep is taken ($out)" test "$(field absolute "$out")" = 0
    fi
    check "faked=$faked: 20 passes of 10 ms slept ($out)" \
        awk -v s="$(field slept_ms "$out")" 'BEGIN { exit !(s >= 180) }'
done
echo "grid sleep under libfaketime: $failures failed"
exit $((failures > 0))
