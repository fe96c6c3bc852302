#!/usr/bin/env bash
# The Debian package as a user gets it: built from this build tree, unpacked with dpkg-deb into
# a temporary root, and used from there: the renderer renders, lilv finds the LV2 bundle with its
# programs, and JUCE's plug-in host plays the unpacked VST3 and LV2 bundles as the renderer does.
# usage: package_test.sh BUILD_DIR HOST_TEST WAV_PEAK_TOOL
set -u
build=$1
host_test=$2
wav_peak=$3
uri="https://tavlo.studio/plugins/sorkel"

for tool in cpack dpkg-deb dpkg-shlibdeps lv2info; do
    command -v "$tool" > /dev/null 2>&1 || { echo "FAIL: $tool is not installed (scripts/setup.sh installs it)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" > "$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "cpack could not build the package"; }
deb=$(ls "$work"/out/sorkel_*.deb 2> /dev/null | head -n 1)
[ -n "$deb" ] || fail "no package was written"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
dpkg-deb -f "$deb" Depends | grep -q "libasound2" || fail "the package does not depend on ALSA's library"

root="$work/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb cannot unpack the package"
for path in usr/bin/sorkel usr/bin/sorkel-render usr/lib/lv2/Sorkel.lv2/manifest.ttl \
    usr/lib/vst3/Sorkel.vst3/Contents/x86_64-linux/Sorkel.so usr/share/applications/sorkel.desktop \
    usr/share/icons/hicolor/scalable/apps/sorkel.svg usr/share/man/man1/sorkel-render.1; do
    [ -e "$root/$path" ] || fail "the package has no /$path"
done

# --- the installed renderer: one note of A2 (a type-0 file, 96 ticks per beat, 120 BPM) -------
printf 'MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x0c\0\x90\x2d\x64\x60\x80\x2d\0\0\xff\x2f\0' > "$work/note.mid"
"$root/usr/bin/sorkel-render" --seconds 1 "$work/note.mid" "$work/note.wav" \
    || fail "the installed sorkel-render failed"
peak=$("$wav_peak" "$work/note.wav") || fail "cannot read the installed renderer's output"
awk -v p="$peak" 'BEGIN { exit !(p > 0.01 && p < 4.0) }' || fail "the installed renderer wrote silence (peak $peak)"

# --- lilv on the unpacked bundle -------------------------------------------------------------
LV2_PATH="$root/usr/lib/lv2:/usr/lib/x86_64-linux-gnu/lv2:/usr/lib/lv2" lv2info "$uri" > "$work/info.txt" 2>&1 \
    || fail "lv2info does not find $uri in the package"
grep -q "Name: *Sorkel" "$work/info.txt" || fail "lv2info: the packaged plug-in is not named Sorkel"
grep -q "Sub 37 - MultiDrive" "$work/info.txt" || fail "lv2info: the packaged programs are missing"
grep -q "$root/usr/lib/lv2/Sorkel.lv2" "$work/info.txt" || fail "lv2info found another copy than the package's"

# --- JUCE's plug-in host on the unpacked bundles ----------------------------------------------
SORKEL_VST3_BUNDLE="$root/usr/lib/vst3/Sorkel.vst3" SORKEL_LV2_BUNDLE="$root/usr/lib/lv2/Sorkel.lv2" \
    SORKEL_RENDER="$root/usr/bin/sorkel-render" "$host_test" > "$work/host.log" 2>&1 \
    || { tail -n 40 "$work/host.log"; fail "the packaged bundles fail the host test"; }
grep "PASSED" "$work/host.log"
echo "PASS"
