#!/usr/bin/env bash
# Sets up, builds the whole system with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# the complete test suite with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build-asan -G Ninja -DLUMO_SANITIZE=ON -DLUMO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j2
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-asan
ctest -j2 --output-on-failure --timeout 600
