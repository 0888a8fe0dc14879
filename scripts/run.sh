#!/usr/bin/env bash
# Sets up, builds and runs the main job: the simulated scanner is started with a calibration
# sheet and the sample business card, and twain-scan scans the card through our Data Source
# Manager, the data source (as product LUMOA8) and the SLIMDRV driver, calibrating first, into
# card.png in the current folder.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
out="$(pwd)/card.png"

"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build" -G Ninja -DLUMO_TESTS=OFF -DLUMO_BENCH=OFF >/dev/null
cmake --build "$top/build" -j2
stage="$top/build/stage"

# A run of its own: a private device folder for the simulator and a private temporary folder,
# so that the driver finds no earlier calibration and calibrates with the white sheet first.
run="$(mktemp -d)"
export SLIMDRV_DEVICE_DIR="$run/dev" TMPDIR="$run/tmp"
mkdir -p "$TMPDIR"  # the simulator makes its device folder, private
"$stage/bin/slimscan-sim" --dir "$SLIMDRV_DEVICE_DIR" --sheet white --sheet card &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$run"' EXIT
for _ in $(seq 50); do [ -S "$SLIMDRV_DEVICE_DIR/usbscan0" ] && break; sleep 0.1; done

"$stage/bin/twain-scan" --source-dir "$stage/lib/twain/lumo" --source "Lumo A8 V1.1" \
    --xfer memory --output "$out"
echo "The scanned card is in $out"
