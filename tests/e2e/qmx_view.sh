#!/usr/bin/env bash
# qmx-view on files that it cannot show: it says why, names the line, and exits 2; on a log
# with a bad line among good ones it names the line and shows the rest (it stays up).
set -u
bin="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen QMX_VIEW_NO_BOX=1 XDG_RUNTIME_DIR="$work"
chmod 700 "$work"
failures=0
check() { # name, condition...
    local name="$1"
    shift
    if "$@"; then :; else echo "FAIL: $name"; failures=$((failures + 1)); fi
}

printf 'time,ch1\n\0\1\2,3\n' >"$work/binary.csv"
printf 'model,QMX-101\nport,COM201\n' >"$work/nohead.csv"
for f in binary nohead missing; do
    "$bin/qmx-view" "$work/$f.csv" >"$work/$f.out" 2>&1
    check "$f: exit 2" test $? -eq 2
done
check "binary: the line is named" grep -q '行 2' "$work/binary.out"
check "no column line: said" grep -q '見出し' "$work/nohead.out"
check "missing: said" grep -q '開けません' "$work/missing.out"

# A good log with one truncated row: the row is named on the terminal, the window stays up.
{
    printf 'time,elapsed_s,CH1 [V],status1,range\r\n'
    for i in $(seq 0 99); do printf '2026-12-12T14:05:%02d.000+09:00,%d.000,%d.5,1,2\r\n' $((i % 60)) "$i" "$i"; done
    printf '2026-12-12T14:06:40.000+09:00,100.0'
} >"$work/good.csv"
timeout 3 "$bin/qmx-view" "$work/good.csv" >"$work/good.out" 2>&1
check "good: still up after 3 s" test $? -eq 124
check "good: truncated row named" grep -q '行 102: 列が 2 個' "$work/good.out"

# A log still being written, cut short, rotated away and written again while the viewer has it:
# the viewer stays up through all of it.
cp "$work/good.csv" "$work/growing.csv"
"$bin/qmx-view" "$work/growing.csv" >"$work/growing.out" 2>&1 &
viewer=$!
sleep 1
printf '0,100.5,1,2\r\n' >>"$work/growing.csv"
for i in $(seq 102 120); do printf '2026-12-12T14:06:40.000+09:00,%d.000,%d.5,1,2\r\n' "$i" "$i" >>"$work/growing.csv"; done
sleep 1
head -c 300 "$work/good.csv" >"$work/growing.csv"
sleep 1
mv "$work/growing.csv" "$work/growing.csv.1"
sleep 1
cp "$work/good.csv" "$work/growing.csv"
sleep 1
check "growing: still up after appends, a cut and a rotation" kill -0 "$viewer"
check "growing: the cut and the rotation said" test "$(grep -c '始めから読み直しました' "$work/growing.out")" -ge 2
kill "$viewer" 2>/dev/null
wait "$viewer" 2>/dev/null

((failures == 0)) && echo "qmx-view: all checks passed"
((failures == 0))
