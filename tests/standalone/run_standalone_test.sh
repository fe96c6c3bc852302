#!/usr/bin/env bash
# Runs the standalone application on a virtual X display with JACK's dummy audio backend and
# checks that its window opens at the editor's initial size and shows a real picture.
#
#   run_standalone_test.sh PATH/TO/Sorkel [WORK_DIR]
#
# Exit codes: 0 pass, 1 fail, 77 skipped (a tool is missing).

set -u

app="${1:?usage: run_standalone_test.sh PATH/TO/Sorkel [WORK_DIR]}"
work_root="${2:-${TMPDIR:-/tmp}}"

# The editor opens at 1224 x 958; the standalone window adds its own title bar above it.
expected_width=1224
editor_height=958
max_border=8
max_title_bar=40

skip() {
    echo "SKIP: $*"
    exit 77
}

for tool in Xvfb jackd xdotool import convert; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/setup.sh installs it)"
done
[ -x "$app" ] || { echo "FAIL: $app is not an executable"; exit 1; }

mkdir -p "$work_root"
work="$(mktemp -d "$work_root/standalone.XXXXXX")"
xvfb_pid=""
jack_pid=""
app_pid=""

# Stop only what this script started, by process id.
cleanup() {
    for pid in "$app_pid" "$jack_pid" "$xvfb_pid"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null
            for _ in 1 2 3 4 5 6 7 8 9 10; do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.2
            done
            kill -9 "$pid" 2>/dev/null
        fi
    done
    wait 2>/dev/null
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -n 20 "$log"; }
    done
    exit 1
}

# A private display: Xvfb picks a free number and writes it to the descriptor.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 2400x1800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

# A private JACK server with the dummy backend (no sound card needed).
# The same fixed server name as the other JACK test (they never run together): JACK keeps a small
# table of servers, and a name used once per run would fill it with stale entries.
export JACK_DEFAULT_SERVER="sorkel-test"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
jack_pid=$!
if command -v jack_wait >/dev/null 2>&1; then
    jack_wait --wait --timeout 10 >/dev/null 2>&1 || fail "jackd did not start"
else
    sleep 1
fi
kill -0 "$jack_pid" 2>/dev/null || fail "jackd did not start"

# A fresh home, so no settings of an earlier run (window position, devices, state) are used.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$XDG_CONFIG_HOME"

"$app" >"$work/app.log" 2>&1 &
app_pid=$!

window=""
for _ in $(seq 1 150); do
    kill -0 "$app_pid" 2>/dev/null || fail "the application exited early"
    window="$(xdotool search --onlyvisible --name '^Sorkel' 2>/dev/null | head -n 1)"
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || fail "no Sorkel window appeared"

# Let the editor's timer run a few times so the displays are drawn.
sleep 2

eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window $window: ${WIDTH} x ${HEIGHT}"
# Without a window manager the window draws its own frame: an equal border on the left, right
# and bottom, and the title bar with the border on top.
border=$(((WIDTH - expected_width) / 2))
title=$((HEIGHT - editor_height - 2 * border))
if [ $((WIDTH - expected_width)) -lt 0 ] || [ "$border" -gt "$max_border" ]; then
    fail "window is $WIDTH wide: not the editor's $expected_width plus a frame"
fi
if [ "$title" -lt 0 ] || [ "$title" -gt "$max_title_bar" ]; then
    fail "window is $HEIGHT high: not the editor's $editor_height plus a title bar"
fi

# The application plays through the JACK server: its output ports are registered there.
if command -v jack_lsp >/dev/null 2>&1; then
    ports="$(jack_lsp 2>/dev/null)"
    echo "JACK ports:" $ports
    echo "$ports" | grep -q '^Sorkel:' || fail "the application did not open the JACK device"
fi

shot="$work/window.png"
import -window "$window" "$shot" >"$work/import.log" 2>&1 || fail "screenshot failed"
colours="$(convert "$shot" -format '%k' info:)"
spread="$(convert "$shot" -colorspace Gray -format '%[fx:standard_deviation]' info:)"
echo "screenshot: $colours colours, grey standard deviation $spread"
[ "$colours" -gt 200 ] || fail "screenshot has only $colours colours"
awk -v s="$spread" 'BEGIN { exit !(s > 0.05) }' || fail "screenshot is nearly uniform (deviation $spread)"

# The panel is dark with amber accents: some pixels are amber (red high, blue low).
amber="$(convert "$shot" -fx '(r > 0.8 && g > 0.55 && g < 0.8 && b < 0.4) ? 1 : 0' -format '%[fx:mean]' info:)"
echo "amber share: $amber"
awk -v a="$amber" 'BEGIN { exit !(a > 0.002) }' || fail "no amber accents in the screenshot"

rm -rf "$work"
echo "PASS"
