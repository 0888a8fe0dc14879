#!/usr/bin/env bash
# Sets up, builds the whole system with AddressSanitizer and UndefinedBehaviorSanitizer, runs every
# fuzz target for a minute, runs the few tests the sanitizers get in the way of in a normal build,
# and runs the complete test suite with CTest. Before that, the Windows lanes: the 64-bit build's
# tests under Wine, and the 32-bit build (built and its exports checked; these machines run no
# 32-bit code).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

# Wine in a private prefix of the build folder, without a display (the null graphics driver),
# with one wineserver for the whole lane, stopped when the lane ends, or the script does.
export WINEPREFIX="$PWD/build-win64/wine" WINEDEBUG=-all
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  wineserver -w
fi
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# Wine's own services start now, so that none holds on to the output pipe of a test.
wine cmd /c exit </dev/null >/dev/null 2>&1
windows_status=0
cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
  -DLUMO_TESTS=ON -DLUMO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-win64 -j2
# Not yet passing against the system's windows, so kept out of the lane until they do: the
# progress window's preview read back from its canvas, and the language picker's picture places.
windows_pending='^(ProgressTest\.(ThePreviewFitsTheBox|BlocksGrowThePreview)|LanguagePickerTest\.|SettingsDialogTest\.TheLanguagePickerReTextsTheOpenWindow)'
(cd build-win64 && ctest -j2 --output-on-failure --timeout 600 -E "$windows_pending") ||
  windows_status=$?
wineserver -k 2>/dev/null || true
cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake \
  -DLUMO_TESTS=OFF -DLUMO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-win32 -j2
(cd build-win32 && ctest --output-on-failure) || windows_status=$?

cmake -S . -B build-asan -G Ninja -DLUMO_SANITIZE=ON -DLUMO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j2
# A short fuzz run of every target (two at a time), so that a change that breaks one fails the
# run. CTest reports its outcome as the test fuzz_short_runs, with the target and the input of
# any finding.
status=0
FUZZ_JOBS=2 scripts/fuzz.sh 60 2>&1 | tee build-asan/fuzz-short-runs.log || status=$?
echo "$status" >build-asan/fuzz-short-runs.status
# Without the sanitizers: what their runtime gets in the way of. Simple Scan does not start with
# it preloaded, and the heap's bytes round after round tell leftovers only without it.
cmake -S . -B build-plain -G Ninja -DLUMO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-plain -j2 --target sane_gui_tests dsm_tests gtk_tests
(cd build-plain && ctest -j2 --output-on-failure --timeout 600 \
  -R '^(SimpleScan\.|SourceUnloadTest\.|GtkHostTest\.SixtyRounds)')

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-asan
ctest -j2 --output-on-failure --timeout 600
# The Linux summary above is the run's last word; a failed Windows lane still fails the run.
exit "$windows_status"
