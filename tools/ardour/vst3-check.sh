#!/bin/bash
# By-hand check of the VST3 plug-in in a real host: Debian's Ardour 7 scans the built
# Velmora3.vst3 bundle (ardour-vst3-scanner), a headless Lua session (ardour7-lua, Dummy
# back end) plays A4 into it on a MIDI track and exports three seconds, and the export's pitch
# is measured after sox decodes it. Everything it writes goes to a temporary folder.
#
#   tools/ardour/vst3-check.sh [build folder, default build]
#
# Needs the packages ardour and sox (apt-get install ardour sox); not part of CI.
set -euo pipefail

build="${1:-build}"
bundle="$(cd "$build" && pwd)/Velmora3.vst3"
here="$(cd "$(dirname "$0")" && pwd)"
scanner=/usr/lib/ardour7/ardour-vst3-scanner
for tool in ardour7-lua sox python3; do
    command -v "$tool" > /dev/null || { echo "missing $tool (apt-get install ardour sox python3)"; exit 2; }
done
[ -x "$scanner" ] || { echo "missing $scanner (apt-get install ardour)"; exit 2; }
[ -f "$bundle/Contents/x86_64-linux/Velmora3.so" ] || { echo "no bundle at $bundle: build first"; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/velmora3-ardour-XXXXXX")"
trap 'rm -rf "$work"' EXIT
# Ardour's settings and caches and the plug-in's own folders all land in the temporary home;
# the plug-in finds its data inside its bundle.
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
unset VELMORA3_HOME VELMORA3_DATA_DIR VELMORA3_USER_DIR VELMORA3_SHARED_DIR
export VST3_PATH="$(dirname "$bundle")"

echo "== scan"
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f -v "$bundle" > "$work/scan.log" 2>&1 || true
grep -E "FactoryInfo|Class:|Found Plugin|VST3Info" "$work/scan.log" | sed 's/^\s*//'
grep -q "Found Plugin: Velmora 3" "$work/scan.log" || { echo "FAIL: the scanner did not find Velmora 3"; cat "$work/scan.log"; exit 1; }

echo "== session"
mkdir -p "$XDG_CONFIG_HOME/ardour7/scripts"
cp "$here/a4-gate.lua" "$XDG_CONFIG_HOME/ardour7/scripts/_velmora_a4_gate.lua"
CHECK_DIR="$work" ardour7-lua "$here/vst3-session.lua" > "$work/session.log" 2>&1 || true
grep -E "^(track|processor|export|FAIL)" "$work/session.log" || true
[ -s "$work/a4.wav" ] || { echo "FAIL: no export"; cat "$work/session.log"; exit 1; }

echo "== measure"
sox "$work/a4.wav" -n stat 2>&1 | grep -E "Length|Maximum amplitude|RMS +amplitude"
sox "$work/a4.wav" -t f32 -c 1 "$work/a4.f32" remix 1 trim 1 1.5
python3 - "$work/a4.f32" <<'PY'
import math, struct, sys
data = open(sys.argv[1], 'rb').read()
x = struct.unpack('<%df' % (len(data) // 4), data)[:48000]
n, rate = len(x), 48000.0
window = [0.5 - 0.5 * math.cos(2 * math.pi * i / n) for i in range(n)]
def power(f):
    c = 2 * math.cos(2 * math.pi * f / rate)
    s1 = s2 = 0.0
    for v, h in zip(x, window):
        s1, s2 = v * h + c * s1 - s2, s1
    return s1 * s1 + s2 * s2 - c * s1 * s2
# The strongest of the octaves around A4, then the peak within 10 Hz of it.
octave = max((110, 220, 440, 880, 1760), key=power)
f = max((octave - 10 + 0.5 * k for k in range(41)), key=power)
f = max((f - 0.5 + 0.02 * k for k in range(51)), key=power)
ok = abs(f - 440.0) < 1.0
print("peak frequency %.2f Hz: %s" % (f, "PASS" if ok else "FAIL"))
sys.exit(0 if ok else 1)
PY
