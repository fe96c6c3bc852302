#!/usr/bin/env bash
# A host survives the X server going away: a headless lilv host loads the LV2 bundle while a
# private Xvfb is its DISPLAY (so the plug-in's message thread connects to it), the Xvfb is
# stopped while the host plays, and the host keeps playing and unloads cleanly.
# usage: lv2_display_loss_test.sh HOST_PROGRAM BUNDLE_DIR
set -u
host=$1
bundle=$2
uri="https://tavlo.studio/plugins/sorkel"

command -v Xvfb >/dev/null 2>&1 || { echo "SKIP: Xvfb is not installed"; exit 77; }

work=$(mktemp -d)
xvfb_pid=
host_pid=
cleanup() {
    [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- host output"; cat "$work/host.out" "$work/host.err" 2>/dev/null; exit 1; }

# Xvfb picks a free display number and writes it to the pipe.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3> "$work/displayfd" > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 number < "$work/displayfd" || fail "Xvfb did not start"
export DISPLAY=":$number"

"$host" "$bundle" "$uri" 3 > "$work/host.out" 2> "$work/host.err" &
host_pid=$!
for _ in $(seq 100); do grep -q loaded "$work/host.out" 2>/dev/null && break; sleep 0.1; done
grep -q loaded "$work/host.out" || fail "the host did not load the plug-in"
# The plug-in's message thread holds a connection to this server now.
sleep 0.5
kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null
xvfb_pid=

wait "$host_pid"
status=$?
host_pid=
[ "$status" -eq 0 ] || fail "the host ended with status $status after the display went away"
grep -q unloaded "$work/host.out" || fail "the host did not unload"
grep -q "carrying on without it" "$work/host.err" || fail "the plug-in never noticed the display go"
cat "$work/host.out"
echo "PASS"
