#!/bin/sh
# By-hand check of the VST2 plug-in in a real host: a headless Ardour 7 session (Dummy back end)
# loads Velmora3.so from the build through LXVST_PATH, plays A4 for one second into it, exports
# two seconds and measures the file with sox. Everything it writes stays in a temporary folder.
# Usage: tools/ardour/vst2-check.sh [build folder]  (default: build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
plugins="$build/hosts/vst2"
[ -f "$plugins/Velmora3.so" ] || { echo "no $plugins/Velmora3.so: build first" >&2; exit 2; }
command -v ardour7-lua >/dev/null || { echo "ardour7-lua is not installed (Debian package ardour)" >&2; exit 2; }
command -v sox >/dev/null || { echo "sox is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Ardour's and the plug-in's own folders, away from the user's.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export VELMORA3_HOME="$work/velmora" VELMORA3_DATA_DIR="${VELMORA3_DATA_DIR:-$here/../../data}"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CACHE_HOME" "$VELMORA3_HOME"
cp "$here/velmora_check_note.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"

# The headless session reads the scanner's cache; the scanner loads the plug-in in its own process.
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst-scanner -f "$plugins/Velmora3.so"
# Ardour 7.3's headless session aborts now and then in its own teardown or export code (a heap
# error in its export channels, seen with its own instruments too): such a run is tried again.
wav=""
for attempt in 1 2 3 4 5; do
    rm -rf "$work/session" "$work"/velmora-check*.wav
    if VELMORA_CHECK_DIR="$work" LXVST_PATH="$plugins" ardour7-lua "$here/vst2_check_session.lua" \
        >"$work/ardour.log" 2>&1; then status=0; else status=$?; fi
    grep -E "^instrument:|^exported|^Error" "$work/ardour.log" || true
    wav=$(find "$work" -maxdepth 1 -name 'velmora-check*.wav' | head -n 1)
    if [ -n "$wav" ] && grep -q "^exported" "$work/ardour.log"; then
        [ "$status" -eq 0 ] || echo "(Ardour ended with status $status after the export, attempt $attempt)"
        break
    fi
    echo "attempt $attempt: Ardour ended with status $status before the export"
    wav=""
done
[ -n "$wav" ] || { echo "no exported file" >&2; exit 1; }
echo "exported: $(soxi -D "$wav") s, $(soxi -r "$wav") Hz, $(soxi -c "$wav") channels"
# The held note (0.2 s to 0.9 s) and the tail after the release (1.6 s to 2 s).
held=$(sox "$wav" -n remix 1 trim 0.2 0.7 stat 2>&1)
tail=$(sox "$wav" -n remix 1 trim 1.6 0.4 stat 2>&1)
freq=$(echo "$held" | awk '/Rough   frequency/ {print $3}')
rms=$(echo "$held" | awk '/RMS     amplitude/ {print $3}')
tail_rms=$(echo "$tail" | awk '/RMS     amplitude/ {print $3}')
echo "held note: RMS $rms, rough frequency $freq Hz; after release: RMS $tail_rms"
awk -v f="$freq" -v r="$rms" 'BEGIN { exit !(r > 0.01 && f > 430 && f < 450) }' \
    && echo "PASS: Velmora 3 rendered A4 in Ardour" \
    || { echo "FAIL: no A4 in the export" >&2; exit 1; }
