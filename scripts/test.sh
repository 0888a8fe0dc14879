#!/usr/bin/env bash
# Sets up, builds the whole system with AddressSanitizer and UndefinedBehaviorSanitizer, runs every
# fuzz target for a minute, runs the few tests the sanitizers get in the way of in a normal build,
# and runs the complete test suite with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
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
