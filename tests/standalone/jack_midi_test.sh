#!/usr/bin/env bash
# The standalone on JACK as a musician runs it: a JACK sequencer plays into `Sorkel:midi_in`,
# and the recording of `Sorkel:out_1` has each note at its own frame (sample-accurate, not at the
# start of JACK's period) and at the pitch sorkel-render gives the same note. The on-screen
# keyboard plays too, and the program chosen in the window survives a restart of the
# application (a private home folder).
#
#   jack_midi_test.sh STANDALONE SORKEL_RENDER WAV_NOTES SETTINGS_STATE WORK_DIR
#
# Exit codes: 0 pass, 1 fail, 77 skipped (JACK or Xvfb cannot start here).
set -u
app=$1
render=$2
wav_notes=$3
settings_state=$4
work_root=$5

skip() { echo "SKIP: $*"; exit 77; }
command -v Xvfb > /dev/null 2>&1 || skip "Xvfb is not installed (scripts/setup.sh installs it)"
command -v jackd > /dev/null 2>&1 || skip "jackd is not installed (scripts/setup.sh installs it)"
for tool in jack_wait jack_lsp jack_connect jack_midiseq jack_rec xdotool; do
    command -v "$tool" > /dev/null 2>&1 || { echo "FAIL: $tool is not installed (scripts/setup.sh installs it)"; exit 1; }
done

mkdir -p "$work_root"
work=$(mktemp -d "$work_root/jack-midi.XXXXXX")
pids=()
app_pid=""
# Stop what this script started, by process id: clients first, the server and the display last.
stop() {
    local pid=$1
    [ -n "$pid" ] && kill -0 "$pid" 2> /dev/null || return 0
    kill "$pid" 2> /dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
}
cleanup() {
    stop "$app_pid"
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -n 15 "$log"; }; done
    exit 1
}

# --- a private display and a private JACK server (dummy backend, 48 kHz, 256-frame periods) ---
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || skip "Xvfb cannot start here"
export DISPLAY=":$(head -n 1 "$work/display")"

# Its own server name, used on every run: JACK keeps a small table of servers.
export JACK_DEFAULT_SERVER="sorkel-midi-test"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 > /dev/null 2>&1 || skip "the JACK dummy server cannot start here"

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$XDG_CONFIG_HOME"
settings="$HOME/.config/Sorkel.settings"

start_app() {
    "$app" >> "$work/app.log" 2>&1 &
    app_pid=$!
    window=""
    for _ in $(seq 150); do
        kill -0 "$app_pid" 2> /dev/null || fail "the application exited early"
        window=$(xdotool search --onlyvisible --name '^Sorkel' 2> /dev/null | head -n 1)
        [ -n "$window" ] && jack_lsp 2> /dev/null | grep -q '^Sorkel:midi_in$' && break
        sleep 0.2
    done
    [ -n "$window" ] || fail "no Sorkel window appeared"
    jack_lsp | grep -q '^Sorkel:midi_in$' || fail "the application registered no Sorkel:midi_in port"
}
# Quits as a session manager asks it to (SIGTERM): the application saves its state and exits.
quit_app() {
    kill -TERM "$app_pid"
    for _ in $(seq 100); do kill -0 "$app_pid" 2> /dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2> /dev/null && fail "the application did not quit on SIGTERM"
    wait "$app_pid" 2> /dev/null
    app_pid=""
}
program_saved() { "$settings_state" "$settings" 2> /dev/null | grep -o 'program="[0-9]*"' | head -n 1; }

start_app
jack_lsp | grep -q '^Sorkel:out_1$' || fail "no Sorkel:out_1 port"

# --- notes from a JACK sequencer ---------------------------------------------------------------
# A two-second loop: A5 at frame 0 and again at frame 24192, 4800 frames each, then A3 at frame
# 48000 for half a second. 24192 is half a period away from every period boundary
# (24192 = 94.5 x 256), so notes played at the start of their period would be 128 frames off.
# The high notes show the onsets to a few frames; the long low note shows the pitch.
loop=96000
second=24192
jack_midiseq sorkel_seq $loop 0 81 4800 $second 81 4800 48000 57 24000 > "$work/seq.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do jack_lsp 2> /dev/null | grep -q '^sorkel_seq:' && break; sleep 0.1; done
seq_out=$(jack_lsp | grep '^sorkel_seq:' | head -n 1)
[ -n "$seq_out" ] || fail "jack_midiseq registered no port"
jack_connect "$seq_out" Sorkel:midi_in || fail "cannot connect $seq_out to Sorkel:midi_in"

jack_rec -f "$work/take.wav" -d 5 -b 16 Sorkel:out_1 > "$work/rec.log" 2>&1 || fail "jack_rec failed"
"$wav_notes" "$work/take.wav" 48000 > "$work/notes.txt" || fail "cannot read the recording"

# The low note through the renderer, from frame 5000 (480 ticks per beat at 6000 BPM: a tick is
# a frame).
printf 'MThd\0\0\0\6\0\0\0\1\1\xe0MTrk\0\0\0\x16\0\xff\x51\x03\0\x27\x10\xa7\x08\x90\x39\x40\x81\xbb\x40\x80\x39\0\0\xff\x2f\0' \
    > "$work/low.mid"
"$render" --seconds 1 "$work/low.mid" "$work/render.wav" > /dev/null || fail "sorkel-render failed"
"$wav_notes" "$work/render.wav" 48000 > "$work/render.txt" || fail "cannot read the render"
echo "recorded notes (frame, Hz):" $(cat "$work/notes.txt")
echo "rendered low note (frame, Hz):" $(cat "$work/render.txt")

awk -v second=$second -v tolerance=64 '
    BEGIN { n = 0; pairs = 0; lows = 0; worst = 0 }
    NR == FNR { if (FNR == 1) reference = $2; next }   # the render: the low note pitch
    # The high notes read far above the low one. The low one reads as rendered within 2 %: the
    # instrument'"'"'s slow pitch drift moves it by a few cents, a wrong note by a semitone (6 %).
    { onset[n] = $1; hz[n] = $2; low[n] = ($2 > 0 && $2 < 2 * reference); n++ }
    END {
        if (reference <= 0) { print "FAIL: no pitch in the render"; exit 1 }
        n--   # the take may end inside its last note
        for (i = 0; i < n; i++) {
            if (!low[i]) continue
            if (hz[i] < reference * 0.98 || hz[i] > reference * 1.02) { printf "FAIL: the low note plays %.2f Hz, the renderer %.2f Hz\n", hz[i], reference; exit 1 }
            lows++
        }
        # Under load JACK may drop a period (an xrun) between two notes, which moves them by
        # whole periods: such a pair is left out. A pair off by about half a period is what
        # playing notes at the start of their period would give.
        for (i = 1; i < n; i++) {
            if (low[i] || low[i - 1]) continue
            d = onset[i] - onset[i - 1]
            off = d - second
            m = off % 256; if (m >= 128) m -= 256; if (m < -128) m += 256
            if (m > tolerance || m < -tolerance) { printf "FAIL: the two high notes are %d frames apart, played %d apart\n", d, second; exit 1 }
            if (off > tolerance || off < -tolerance) { printf "(a JACK period lost between notes %d frames apart)\n", d; continue }
            pairs++
            if ((off < 0 ? -off : off) > worst) worst = off < 0 ? -off : off
        }
        if (pairs < 1) { print "FAIL: no pair of high notes in the recording"; exit 1 }
        if (lows < 1) { printf "FAIL: no note at the low note'"'"'s pitch (%.2f Hz, as rendered)\n", reference; exit 1 }
        printf "high notes %d frames apart (within %d frames, %d times); low note at %.2f Hz as rendered\n", second, worst, pairs, reference
    }' "$work/render.txt" "$work/notes.txt" || fail "the notes from JACK are not where and what they were played"

# --- the program chosen in the window survives a restart --------------------------------------
# The editor (1224 x 958) sits below the title bar in a border; the program step button "›" is
# at (956, 31) in it, a white key of the on-screen keyboard at (255, 926).
eval "$(xdotool getwindowgeometry --shell "$window")"
border=$(((WIDTH - 1224) / 2))
top=$((HEIGHT - border - 958))
for _ in 1 2; do
    xdotool mousemove --window "$window" $((border + 956)) $((top + 31)) click 1
    sleep 0.5
done
quit_app
chosen=$(program_saved)
[ "$chosen" = 'program="2"' ] || fail "after two steps the saved program is '$chosen', expected program=\"2\""

start_app
# --- the on-screen keyboard plays ------------------------------------------------------------
# (In the restarted application, with nothing from the sequencer left sounding.)
jack_rec -f "$work/keys.wav" -d 2 -b 16 Sorkel:out_1 > "$work/rec-keys.log" 2>&1 &
rec_pid=$!
pids+=($rec_pid)
sleep 0.5
xdotool mousemove --window "$window" $((border + 255)) $((top + 926)) mousedown 1
sleep 0.5
xdotool mouseup 1
wait "$rec_pid" || fail "jack_rec failed"
keys=$("$wav_notes" "$work/keys.wav" 48000 | wc -l)
[ "$keys" -ge 1 ] || fail "a click on the on-screen keyboard played nothing"
echo "the on-screen keyboard plays"

quit_app
again=$(program_saved)
[ "$again" = 'program="2"' ] || fail "after a restart the program is '$again', expected program=\"2\""
grep -q 'deviceType="JACK"' "$settings" || fail "the JACK device was not kept in the settings"
echo "program 3 (index 2) kept across a restart; JACK kept as the device"
echo "PASS"
