#!/usr/bin/env bash
# Sorkel in a real DAW: Ardour 7, headless (its Lua session tool and command-line export on the
# Dummy backend). For the LV2 bundle, and for the VST3 bundle when one is built:
#   1. a new session with Sorkel on a MIDI track; Ardour lists the 19 programs as factory presets;
#   2. a phrase on the track, exported: level and note onsets match sorkel-render of the phrase;
#   3. factory preset 8 ("Acid morbido", one oscillator: its level does not depend on how long
#      the host has run the plug-in, so it is compared closely) chosen and edited (the cutoff
#      through controller 1, Sorkel's default learned control; on VST3 also Cutoff and Filter Slope
#      as host parameters), saved;
#   4. reloaded in fresh processes: Ardour remembers the preset, the saved plug-in state holds the
#      program and the edit, and the export sounds as sorkel-render of that program and edit.
# usage: ardour_session_test.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
render="$build/sorkel-render"
tool="$build/tests/daw_session_tool"
lv2_bundle="$build/Sorkel_artefacts/Release/LV2/Sorkel.lv2"
vst3_bundle="$build/Sorkel_artefacts/Release/VST3/Sorkel.vst3"
scanner=/usr/lib/ardour7/ardour-vst3-scanner

fail() { echo "FAIL: $*"; exit 1; }
for tool_needed in ardour7-lua ardour7-export; do
    command -v "$tool_needed" > /dev/null || fail "$tool_needed is missing (make test-hosts installs Ardour)"
done
[ -x "$render" ] && [ -x "$tool" ] && [ -d "$lv2_bundle" ] || fail "build Sorkel first (make build)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
started=$(date +%s)

# A private Ardour: its own configuration and plug-in caches, only this build's bundles, and no
# display (a render-farm host). DISPLAY names no server: with DISPLAY unset JUCE would try :0,
# which on a shared machine may be someone else's virtual display.
export HOME="$work/home"
mkdir -p "$HOME/.vst3" "$work/lv2"
cp -r "$lv2_bundle" "$work/lv2/"
export LV2_PATH="$work/lv2:/usr/lib/x86_64-linux-gnu/lv2:/usr/lib/lv2"
export DISPLAY=:none
lua() {
    timeout 300 ardour7-lua "$@" 2>&1 | grep -v "^\[WARNING\]: Falling back\|^Butler drops"
    return "${PIPESTATUS[0]}"
}
# Ardour 7.3's export can hang for good as it starts: right after loading, the butler is still
# adjusting the tracks' playback buffers, which needs the engine's process lock, and the export
# takes that lock and waits for the butler. The command-line export starts straight after
# loading, so on a busy machine it sometimes meets that; a hung export wrote nothing and is run
# again (a 5 s session exports in a few seconds). Exporting as soon as the session is loaded
# also keeps what the plug-in ran before the phrase short and the same each time.
export_session() {
    local attempt status
    for attempt in 1 2 3; do
        rm -f "$3"
        timeout 60 ardour7-export -b float -o "$3" "$1" "$2" > "$work/export.log" 2>&1
        status=$?
        [ $status -eq 124 ] || break
        echo "ardour7-export hung (attempt $attempt)"
    done
    [ $status -eq 0 ] && [ -s "$3" ] || { cat "$work/export.log"; fail "ardour7-export failed for $1"; }
}

seconds=5
cc_value=100
"$tool" phrase "$work/phrase.mid" || fail "cannot write the phrase"
"$render" --seconds $seconds "$work/phrase.mid" "$work/expected-default.wav" > /dev/null || fail "sorkel-render failed"
cutoff=$("$tool" value cutoff "$(awk -v v=$cc_value 'BEGIN { printf "%.9g", v / 127 }')")

run_format() {
    local format=$1 extra_sets=("${@:2}")
    local name=sorkel
    local dir="$work/$format/$name"
    echo "== $format"

    # 1. The session, and the presets Ardour offers.
    lua "$here/create_session.lua" "$dir" "$name" "$format" "Acid morbido" > "$work/$format-create.log" \
        || { cat "$work/$format-create.log"; fail "$format: cannot create the session"; }
    grep -q "^instance preset Acid morbido factory$" "$work/$format-create.log" \
        || { cat "$work/$format-create.log"; fail "$format: the instance does not offer program 8 as a factory preset"; }
    if [ "$format" = LV2 ]; then
        local factory user
        factory=$(grep -c "^preset .* factory$" "$work/$format-create.log")
        user=$(grep -c "^preset .* user$" "$work/$format-create.log")
        echo "presets: $factory factory, $user user"
        [ "$factory" -eq 19 ] && [ "$user" -eq 0 ] || { cat "$work/$format-create.log"; fail "$format: Ardour lists $factory factory and $user user presets"; }
    fi

    # 2. The phrase, written into the session as a MIDI region, and the export.
    cp "$work/phrase.mid" "$dir/interchange/$name/midifiles/phrase.mid"
    "$tool" add-region "$dir/$name.ardour" phrase.mid Sorkel $seconds || fail "$format: cannot add the region"
    export_session "$dir" "$name" "$work/$format-default.wav"
    "$tool" compare "$work/expected-default.wav" "$work/$format-default.wav" \
        || fail "$format: the export does not sound like sorkel-render of the phrase"

    # 3. A factory preset and edits, saved.
    lua "$here/edit_session.lua" "$dir" "$name" "Acid morbido" $cc_value "${extra_sets[@]}" > "$work/$format-edit.log" \
        || { cat "$work/$format-edit.log"; fail "$format: cannot choose the preset and edit"; }
    grep -q "last preset Acid morbido" "$work/$format-edit.log" || { cat "$work/$format-edit.log"; fail "$format: the preset was not chosen"; }

    # 4. Fresh processes: what Ardour and the plug-in restored, and how it sounds.
    lua "$here/check_session.lua" "$dir" "$name" > "$work/$format-check.log" \
        || { cat "$work/$format-check.log"; fail "$format: cannot reload the session"; }
    grep -q "last preset Acid morbido" "$work/$format-check.log" || { cat "$work/$format-check.log"; fail "$format: the preset was not restored"; }
    local sets=(--set "cutoff=$cutoff")
    if [ "$format" = LV2 ]; then
        "$tool" state "$dir" cutoff chorOn > "$work/$format-state.txt" || fail "$format: no saved plug-in state"
        cat "$work/$format-state.txt"
        grep -q "^program 7$" "$work/$format-state.txt" || fail "$format: the saved state lost the program"
        awk -v want="$cutoff" '$1 == "cutoff" { found = 1; d = $2 - want; if (d < 0) d = -d; exit !(d <= 0.01 * want) } END { if (!found) exit 1 }' \
            "$work/$format-state.txt" || fail "$format: the saved state lost the cutoff edit ($cutoff Hz)"
    else
        sets+=(--set slope=0)
    fi
    export_session "$dir" "$name" "$work/$format-edited.wav"
    "$render" --seconds $seconds --program 8 "${sets[@]}" "$work/phrase.mid" "$work/expected-edited.wav" > /dev/null
    "$tool" compare "$work/expected-edited.wav" "$work/$format-edited.wav" 0.5 1.5 \
        || fail "$format: after reloading, the export does not sound like program 8 with the edits"
    # The same check tells the edited sound from the default one.
    if "$tool" compare "$work/expected-edited.wav" "$work/$format-default.wav" 0.5 1.5 > /dev/null; then
        fail "$format: the check cannot tell the edited sound from the default one"
    fi
}

run_format LV2

if [ -d "$vst3_bundle" ] && [ -x "$scanner" ]; then
    # Ardour takes a scan as valid only if the module is older than the cache by a second or more.
    cp -r "$vst3_bundle" "$HOME/.vst3/"
    touch -d "1 minute ago" "$HOME/.vst3/Sorkel.vst3/Contents/x86_64-linux/Sorkel.so"
    LD_LIBRARY_PATH=/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$scanner" -f "$HOME/.vst3/Sorkel.vst3" > "$work/vst3-scan.log" 2>&1 || { cat "$work/vst3-scan.log"; fail "the VST3 scanner rejects the bundle"; }
    # The host edits: the cutoff and a choice (the 6 dB slope, much brighter). Not the chorus: its
    # LFO runs from the moment the host starts the plug-in, so a chorused export's level and
    # brightness depend on how long the host ran the plug-in before it exported.
    cutoff_vst3=0.6
    cutoff=$("$tool" value cutoff $cutoff_vst3)
    run_format VST3 "Cutoff=$cutoff_vst3" "Filter Slope=0"
else
    echo "== VST3: skipped, no Sorkel.vst3 in this build"
fi

echo "PASS ($(( $(date +%s) - started )) s)"
