#!/usr/bin/env bash
# Sets up, builds and runs the main job: list the staged TWAIN sources through our Data Source
# Manager.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DLUMO_TESTS=OFF -DLUMO_BENCH=OFF >/dev/null
cmake --build build -j2
build/stage/bin/twain-scan --list --source-dir build/stage/lib/twain/lumo
