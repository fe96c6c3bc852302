#!/usr/bin/env bash
# The LV2 bundle in real hosts: lilv finds it under its http URI with the 19 programs as
# presets, and jalv runs it on a JACK dummy server, where MIDI notes from jack_midiseq come out
# as sound recorded by jack_rec.
# usage: lv2_host_test.sh BUNDLE_DIR WAV_PEAK_TOOL
set -u
bundle=$1
wav_peak=$2
uri="https://tavlo.studio/plugins/sorkel"

for tool in lv2info jalv jackd jack_wait jack_lsp jack_connect jack_midiseq jack_rec; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

work=$(mktemp -d)
pids=()
cleanup() {
    # Clients first, the server last, so it can unregister cleanly.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null
        wait "${pids[i]}" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

cp -r "$bundle" "$work/"
# Only this bundle, plus the system's LV2 core bundles (they name the plug-in classes).
export LV2_PATH="$work:/usr/lib/x86_64-linux-gnu/lv2:/usr/lib/lv2"

# --- lilv: URI, name, class, presets ------------------------------------------------------
lv2info "$uri" > "$work/info.txt" 2>&1 || fail "lv2info does not find $uri"
grep -q "Name: *Sorkel" "$work/info.txt" || fail "plug-in name is not Sorkel"
grep -q "Class: *Instrument Plugin" "$work/info.txt" || fail "not an instrument plug-in"
# The preset names follow the "Presets:" heading, one indented line each, up to the next heading.
presets=$(awk '/Presets:/ { on = 1; next } on && /^\t +[^ ]/ { n++; next } on { exit } END { print n + 0 }' \
    "$work/info.txt")
[ "$presets" -eq 19 ] || fail "expected 19 presets, lv2info lists $presets"
grep -q "Sub 37 - MultiDrive" "$work/info.txt" || fail "program 18 is not among the presets"

# --- jalv on a private JACK dummy server --------------------------------------------------
# One fixed server name for the JACK tests (CTest runs them one at a time): JACK keeps a small
# table of servers, and a name used once per run would fill it with stale entries.
export JACK_DEFAULT_SERVER="sorkel-test"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 > /dev/null || fail "JACK dummy server did not start"

# jalv reads commands from stdin; keep it open while the test runs.
mkfifo "$work/cmd"
jalv -n sorkel_lv2 "$uri" < "$work/cmd" > "$work/jalv.log" 2>&1 &
pids+=($!)
exec 3> "$work/cmd"
for _ in $(seq 50); do
    jack_lsp 2>/dev/null | grep -q "sorkel_lv2:audio_out_2" && break
    sleep 0.2
done
jack_lsp | grep -q "sorkel_lv2:audio_out_1" || { cat "$work/jalv.log"; fail "jalv did not register Sorkel's outputs"; }
midi_in=$(jack_lsp | grep "^sorkel_lv2:" | grep -v audio_out | head -n 1)
[ -n "$midi_in" ] || fail "no MIDI input port"

# A 0.5 s loop: note A2 held for the first quarter second.
jack_midiseq sorkel_seq 24000 0 45 12000 > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q "sorkel_seq:" && break; sleep 0.2; done
seq_out=$(jack_lsp | grep "^sorkel_seq:" | head -n 1)
jack_connect "$seq_out" "$midi_in" || fail "cannot connect MIDI"

jack_rec -f "$work/out.wav" -d 2 -b 16 sorkel_lv2:audio_out_1 sorkel_lv2:audio_out_2 > /dev/null 2>&1 \
    || fail "jack_rec failed"
peak=$("$wav_peak" "$work/out.wav") || fail "cannot read the recording"
echo "peak of the recording: $peak"
awk -v p="$peak" 'BEGIN { exit !(p > 0.01 && p < 4.0) }' || fail "recording is silent or broken (peak $peak)"

# A factory program loads as a preset while it plays.
echo "preset $uri:preset18" >&3
sleep 0.5
kill -0 "${pids[1]}" 2>/dev/null || fail "jalv died loading a preset"
echo "PASS"
