#!/usr/bin/env bash
# Installs the built deliverables into a temporary prefix with the project's install script, checks
# what landed (stripped binaries, desktop entry, icon, data), starts both plug-in formats and the
# standalone program from there, where nothing leads back to the source tree's data, then
# uninstalls and checks that the prefix is empty again.
#   check-install.sh <build folder> <source folder>
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmora3-install-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$tmp/prefix
mkdir -p "$prefix" "$tmp/home"
# The generated install script, with its file list written here rather than into the build.
sed "s|\"$build/\${CMAKE_INSTALL_MANIFEST}\"|\"$tmp/\${CMAKE_INSTALL_MANIFEST}\"|" "$build/cmake_install.cmake" > "$tmp/install.cmake"
(cd "$build" && HOME=$tmp/home cmake -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_CONFIG_NAME=RelWithDebInfo \
  -P "$tmp/install.cmake" > "$tmp/install.log")
[ -z "$(ls -A "$tmp/home")" ] || fail "the install wrote into the home folder"

for f in bin/velmora3 lib/vst/Velmora3.so lib/vst/Velmora3Free.so \
         lib/vst3/Velmora3.vst3/Contents/x86_64-linux/Velmora3.so \
         lib/vst3/Velmora3.vst3/Contents/Resources/Resources/ParameterMetadata.xml \
         lib/vst3/Velmora3Free.vst3/Contents/x86_64-linux/Velmora3Free.so \
         lib/vst3/Velmora3Free.vst3/Contents/Resources/Resources/ParameterMetadata.xml \
         share/velmora3/Resources/ParameterMetadata.xml share/applications/velmora3.desktop \
         share/icons/hicolor/scalable/apps/velmora3.svg; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done
for d in share/velmora3 lib/vst3/Velmora3.vst3/Contents/Resources lib/vst3/Velmora3Free.vst3/Contents/Resources; do
  for f in "Presets/Factory Presets.vlpb" "Presets/MidiPrograms.xml"; do
    [ -e "$prefix/$d/$f" ] || fail "$d/$f (the factory content) was not installed"
  done
done
[ -d "$prefix/lib/vst/velmora3/Resources" ] || fail "the VST2 folder does not lead to the data"
grep -q "^Exec=$prefix/bin/velmora3$" "$prefix/share/applications/velmora3.desktop" || fail "desktop entry"
for f in bin/velmora3 lib/vst/Velmora3.so lib/vst/Velmora3Free.so \
         lib/vst3/Velmora3.vst3/Contents/x86_64-linux/Velmora3.so \
         lib/vst3/Velmora3Free.vst3/Contents/x86_64-linux/Velmora3Free.so; do
  if readelf -S "$prefix/$f" | grep -q -e '\.debug_info' -e '\.symtab'; then fail "$f is not stripped"; fi
done
# All of data/ (the factory waveforms, wavetables, samples and drum patterns with it) lands in
# both data folders as it is.
while IFS= read -r -d '' f; do
  for dir in share/velmora3 lib/vst3/Velmora3.vst3/Contents/Resources lib/vst3/Velmora3Free.vst3/Contents/Resources; do
    cmp -s "$source/data/$f" "$prefix/$dir/$f" || fail "data/$f is not in $dir"
  done
done < <(cd "$source/data" && find . -type f -print0)

# Nothing points at data: no data folder, a fresh home per program, no XDG data folders. Where
# the machine lets the test make a mount namespace of its own, the source tree's data is hidden
# under an empty folder as well, as if the tree had been moved away.
run_env=(env -u VELMORA3_DATA_DIR -u VELMORA3_USER_DIR -u VELMORA3_SHARED_DIR -u XDG_DATA_HOME
         XDG_DATA_DIRS=/nonexistent)
if unshare --mount --propagation private sh -c 'mount -t tmpfs none "$0"' "$source/data" 2> /dev/null; then
  run_env=(unshare --mount --propagation private sh -c 'mount -t tmpfs none "$0" && exec "$@"' "$source/data"
           "${run_env[@]}")
  hidden=1
else
  echo "note: no mount namespace here; the source tree's data stays visible"
  hidden=0
fi
root_of() { grep -h '^RootFolder' "$1"/.local/share/velmora3/VelmoraFolders.txt 2>/dev/null | head -1 | sed 's/^RootFolder *= *//'; }

mkdir -p "$tmp/vst2home" "$tmp/vst3home" "$tmp/vst3freehome" "$tmp/apphome" "$tmp/lonelyhome"
"${run_env[@]}" VELMORA3_HOME="$tmp/vst2home" VELMORA_TEST_VST2_DIR="$prefix/lib/vst" \
  "$build/tools/vst2host/test_vst2host" --gtest_filter='Vst2Host.BothExports*:Vst2Host.SessionOnTheHostsAudioThreadPlaysA4*' \
  > "$tmp/vst2.log" 2>&1 || { cat "$tmp/vst2.log"; fail "the installed VST2 plug-ins did not play"; }
[ "$(root_of "$tmp/vst2home")" = "$prefix/share/velmora3" ] || fail "VST2 data: '$(root_of "$tmp/vst2home")'"

"${run_env[@]}" VELMORA3_HOME="$tmp/vst3home" VELMORA_TEST_VST3_BUNDLE="$prefix/lib/vst3/Velmora3.vst3" \
  "$build/tools/vst3host/test_vst3host" --gtest_filter='Vst3Host.A4IsInTune*' \
  > "$tmp/vst3.log" 2>&1 || { cat "$tmp/vst3.log"; fail "the installed VST3 bundle did not play"; }
[ "$(root_of "$tmp/vst3home")" = "$prefix/lib/vst3/Velmora3.vst3/Contents/Resources" ] || fail "VST3 data: '$(root_of "$tmp/vst3home")'"

"${run_env[@]}" VELMORA3_HOME="$tmp/vst3freehome" VELMORA_TEST_VST3FREE_BUNDLE="$prefix/lib/vst3/Velmora3Free.vst3" \
  "$build/tools/vst3host/test_vst3host" --gtest_filter='Vst3Host.FreeBundleLoads*' \
  > "$tmp/vst3free.log" 2>&1 || { cat "$tmp/vst3free.log"; fail "the installed free VST3 bundle did not load"; }
[ "$(root_of "$tmp/vst3freehome")" = "$prefix/lib/vst3/Velmora3Free.vst3/Contents/Resources" ] ||
  fail "VST3 free data: '$(root_of "$tmp/vst3freehome")'"

# Both formats in one home, the VST3 first: each reads the data installed beside it, not the one
# the other stored in the shared folders file.
mkdir -p "$tmp/bothhome"
"${run_env[@]}" VELMORA3_HOME="$tmp/bothhome" VELMORA_TEST_VST3_BUNDLE="$prefix/lib/vst3/Velmora3.vst3" \
  "$build/tools/vst3host/test_vst3host" --gtest_filter='Vst3Host.A4IsInTune*' > "$tmp/both3.log" 2>&1 ||
  { cat "$tmp/both3.log"; fail "the installed VST3 bundle did not play"; }
"${run_env[@]}" VELMORA3_HOME="$tmp/bothhome" VELMORA_TEST_VST2_DIR="$prefix/lib/vst" \
  "$build/tools/vst2host/test_vst2host" --gtest_filter='Vst2Host.BothExports*' > "$tmp/both2.log" 2>&1 ||
  { cat "$tmp/both2.log"; fail "the installed VST2 plug-ins did not load after the VST3"; }
vst2_logs=$(grep -l "Plugin format: VST2" "$tmp/bothhome/.local/share/velmora3/Logs/"*.txt || true)
[ -n "$vst2_logs" ] || fail "no VST2 log names its format"
grep -q "Installation data folder: $prefix/share/velmora3\$" $vst2_logs ||
  { grep -h "Installation data folder" $vst2_logs; fail "the VST2 read another format's data after the VST3"; }

# A plug-in copied away from its data finds none (there is no way back to the source tree), and
# still loads, silent, saying why.
mkdir -p "$tmp/lonely"
cp "$prefix/lib/vst/Velmora3.so" "$prefix/lib/vst/Velmora3Free.so" "$tmp/lonely/"
"${run_env[@]}" VELMORA3_HOME="$tmp/lonelyhome" VELMORA_TEST_VST2_DIR="$tmp/lonely" \
  "$build/tools/vst2host/test_vst2host" --gtest_filter='Vst2Host.BothExports*' > "$tmp/lonely.log" 2>&1 || true
grep -q "could not find its installation data" "$tmp/lonely.log" || { cat "$tmp/lonely.log"; fail "no reason given without data"; }
grep -q "Velmora 3 (no data)" "$tmp/lonely.log" || { cat "$tmp/lonely.log"; fail "no silent stand-in without data"; }
# The same for a VST3 bundle that lost its Resources: the module loads and says why.
mkdir -p "$tmp/lonely/Velmora3.vst3/Contents/x86_64-linux" "$tmp/lonelyhome3"
cp "$prefix/lib/vst3/Velmora3.vst3/Contents/x86_64-linux/Velmora3.so" "$tmp/lonely/Velmora3.vst3/Contents/x86_64-linux/"
"${run_env[@]}" VELMORA3_HOME="$tmp/lonelyhome3" VELMORA_TEST_VST3_BUNDLE="$tmp/lonely/Velmora3.vst3" \
  "$build/tools/vst3host/test_vst3host" --gtest_filter='Vst3Host.LoadsTwice*' > "$tmp/lonely3.log" 2>&1 || true
grep -q "could not find its installation data" "$tmp/lonely3.log" || { cat "$tmp/lonely3.log"; fail "VST3: no reason given without data"; }

# The standalone program under a virtual display: it settles its data folder before its first
# window, and is ended by its PID once it has.
if command -v Xvfb > /dev/null; then
  display=":$(( 100 + $$ % 800 ))"
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    [ -S "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
  done
  "${run_env[@]}" VELMORA3_HOME="$tmp/apphome" DISPLAY="$display" "$prefix/bin/velmora3" > "$tmp/app.log" 2>&1 &
  app=$!
  pids+=($app)
  for _ in $(seq 1 300); do
    [ -n "$(root_of "$tmp/apphome")" ] && break
    kill -0 "$app" 2> /dev/null || break
    sleep 0.1
  done
  [ "$(root_of "$tmp/apphome")" = "$prefix/share/velmora3" ] || { cat "$tmp/app.log"; fail "standalone data: '$(root_of "$tmp/apphome")'"; }
  kill "$app" 2> /dev/null || true
  wait "$app" 2> /dev/null || true
fi

if [ "$hidden" = 1 ]; then
  "${run_env[@]}" sh -c '[ -z "$(ls -A "$0")" ]' "$source/data" || fail "the source tree's data was not hidden"
fi

make -s -C "$source" uninstall PREFIX="$prefix" > "$tmp/uninstall.log"
[ -z "$(ls -A "$prefix")" ] || { find "$prefix"; fail "the uninstall left files behind"; }
echo "installed, started from the installed data and uninstalled"
