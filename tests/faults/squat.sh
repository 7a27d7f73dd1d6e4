#!/usr/bin/env bash
# The port registry's /tmp fallback (/tmp/qmxcontrol-<uid>, used without XDG_RUNTIME_DIR)
# prepared by another user before ours makes it. Run by scripts/faults as root in a mount
# namespace of its own (unshare -m), where /tmp is a private tmpfs: the tests that run beside
# it use the same fallback path, and it may exist already.
#
#   unshare -m --propagation private bash tests/faults/squat.sh BIN
#
# The other user (nobody) runs an emulator of its own and plants, in a fallback folder of its
# own making (mode 0777):
#   COM77  an entry naming the pty that its emulator serves
#   COM78  a symlink to its emulator's own registry entry (which names that pty)
#   COM79  an entry naming a pty it controls (a second emulator of its, not registered)
# each with the owner process forged as one of ours. Prints "accepted: N", the plants that
# `qmxctl list` listed plus those `qmxctl read` read from, or "not run: REASON" (exit 1)
# when the case could not be set up or did not show that it ran.
set -u
bin=$1
other=65534
uid=$(id -u)
not_run() { echo "not run: $*"; exit 1; }
[[ $uid -eq 0 ]] || not_run "needs root (a mount namespace and another user)"

# A private /tmp: a tmpfs put over it, with the real one kept below at /tmp/host, as the
# programs may live there.
priv=$(mktemp -d) || not_run "no temporary folder"
mount -t tmpfs -o mode=1777 tmpfs "$priv" 2>/dev/null || not_run "cannot mount a tmpfs (no mount namespace)"
mkdir "$priv/host"
mount --rbind /tmp "$priv/host" && mount --move "$priv" /tmp || not_run "cannot put a private /tmp in place"
[[ $bin == /tmp/* ]] && bin="/tmp/host/${bin#/tmp/}"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null' EXIT
as_other() { setpriv --reuid=$other --regid=$other --clear-groups "$@"; }
wait_file() { for _ in $(seq 100); do [[ -f "$1" ]] && return 0; sleep 0.1; done; return 1; }
fallback="/tmp/qmxcontrol-$uid"

# First our own unit through the fallback, to show that qmxctl uses it here.
unset XDG_RUNTIME_DIR
"$bin/qmx-sim" --unit 101:COM76 >/dev/null 2>&1 &
ours=$!
pids+=($ours)
wait_file "$fallback/ports/COM76" || not_run "our emulator did not register in $fallback"
"$bin/qmxctl" list 2>/dev/null | grep -q '(COM76)' || not_run "qmxctl list did not list our unit in $fallback"
kill $ours
wait $ours 2>/dev/null
rm -rf "$fallback"

# The other user's emulator, in its own runtime folder, and a pty of its own.
mkdir -m 700 /tmp/other-run /tmp/other-ports
chown $other:$other /tmp/other-run /tmp/other-ports
# (setpriv itself in the background, not a function: its pid is the emulator's, for the kill)
XDG_RUNTIME_DIR=/tmp/other-run setpriv --reuid=$other --regid=$other --clear-groups \
    "$bin/qmx-sim" --unit 101:COM60 >/dev/null 2>&1 &
pids+=($!)
setpriv --reuid=$other --regid=$other --clear-groups "$bin/qmx-sim" --ports /tmp/other-ports --unit 101:COM61 >/dev/null 2>&1 &
pids+=($!)
entry=/tmp/other-run/qmxcontrol/ports/COM60
wait_file "$entry" && wait_file /tmp/other-ports/COM61 || not_run "the other user's emulators did not start (can nobody run $bin?)"
served=$(sed -n 's/^device=//p' "$entry")
controlled=$(sed -n 's/^device=//p' /tmp/other-ports/COM61)
[[ -c "$served" && -c "$controlled" ]] || not_run "the other user's emulators named no pty"
# The plants are live units: the other user reads the one it serves.
XDG_RUNTIME_DIR=/tmp/other-run as_other "$bin/qmxctl" read COM60 --count 1 2>/dev/null | grep -q '^range ' ||
    not_run "the other user's emulator served no reading"

# The squat, as the other user.
as_other sh -c '
    mkdir -m 0777 "$1" "$1/ports" && chmod 0777 "$1" "$1/ports" &&
    printf "device=%s\nvendor=1B78\nproduct=0100\nowner=%s\n" "$2" "$4" >"$1/ports/COM77" &&
    ln -s "$3" "$1/ports/COM78" &&
    printf "device=%s\nvendor=1B78\nproduct=0100\nowner=%s\n" "$5" "$4" >"$1/ports/COM79"
' _ "$fallback" "$served" "$entry" $$ "$controlled" || not_run "the other user could not prepare $fallback"
[[ $(stat -c %u "$fallback/ports/COM77") -eq $other ]] || not_run "the planted entry is not the other user's"

accepted=0
listed=$(timeout -k 2 10 "$bin/qmxctl" list 2>/dev/null)
for port in 77 78 79; do
    grep -q "(COM$port)" <<<"$listed" && accepted=$((accepted + 1))
    timeout -k 2 10 "$bin/qmxctl" read "COM$port" --count 1 2>/dev/null | grep -q '^range ' && accepted=$((accepted + 1))
done
echo "accepted: $accepted"
