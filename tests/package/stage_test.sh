#!/usr/bin/env bash
# The staged tree is an installation that works wherever it is copied:
#  - every staged program and library finds ours through run paths relative to its own place:
#    each entry starts with $ORIGIN and names a folder of the stage; none is empty (which the
#    dynamic linker reads as the current folder) and none names the build folders;
#  - a copy of the stage in a scratch folder scans the simulated card with its own twain-scan,
#    opening no file of the build folder;
#  - SANE's scanimage, through the copy's backend, lists each product's scanner under its own
#    product when two products' driver files are links to one library, hard links or copies, in
#    either order in lumo.conf.
#   stage_test.sh BUILD_DIR SANE_DIR [SANITIZER_PRELOAD]
set -euo pipefail
build=$(cd "$1" && pwd)
stage="$build/stage"
sane_dir=$2
preload=${3:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lumo-stage-XXXXXX")
sim_pid=""
stop_simulator() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  sim_pid=""
}
trap 'stop_simulator; rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }

# Run paths.
checked=0
while IFS= read -r -d '' file; do
  [ "$(head -c4 "$file" | tr -d '\0')" = $'\x7fELF' ] || continue
  checked=$((checked + 1))
  paths=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
  [ -z "$paths" ] && continue
  [[ "$paths" != :* && "$paths" != *: && "$paths" != *::* ]] ||
    fail "${file#"$stage"/}: an empty run path entry (the current folder): $paths"
  IFS=: read -ra entries <<<"$paths"
  for entry in "${entries[@]}"; do
    [[ "$entry" == '$ORIGIN'* ]] || fail "${file#"$stage"/}: run path entry not relative to the file: $entry"
    folder="$(dirname "$file")${entry#'$ORIGIN'}"
    [ -d "$folder" ] || fail "${file#"$stage"/}: run path entry $entry names no folder of the stage"
  done
done < <(find "$stage" -type f -print0)
[ "$checked" -gt 0 ] || fail "no program or library in $stage"

# A copy of the stage, symbolic links kept as they are, scans the card by itself.
copy="$scratch/copy"
cp -a "$stage" "$copy"
export XDG_RUNTIME_DIR="$scratch" TMPDIR="$scratch/tmp" XDG_CONFIG_HOME="$scratch/config"
export SLIMDRV_DEVICE_DIR="$scratch/dev" LUMO_DISPLAY=headless
mkdir -p "$TMPDIR"
mkdir -m 700 "$SLIMDRV_DEVICE_DIR"  # a device folder only its user may reach
start_simulator() {
  stop_simulator
  "$copy/bin/slimscan-sim" --dir "$SLIMDRV_DEVICE_DIR" "$@" >/dev/null 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do [ -e "$SLIMDRV_DEVICE_DIR/usbscan0" ] && break; sleep 0.05; done
  [ -e "$SLIMDRV_DEVICE_DIR/usbscan0" ] || fail "the simulator did not start"
}

start_simulator --sheet white --sheet card
work="$scratch/work"
mkdir -p "$work"
(cd "$work" && LD_DEBUG=libs LD_DEBUG_OUTPUT="$scratch/ld" \
  "$copy/bin/twain-scan" --source "Lumo A8 V1.1" --output card.png) >"$scratch/twain.log" 2>&1 ||
  { cat "$scratch/twain.log"; fail "the copied stage did not scan"; }
python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); assert d[:8]==b"\x89PNG\r\n\x1a\n" and struct.unpack(">I", d[16:20])[0] == 633' \
  "$work/card.png" || fail "the copied stage made no card"
if grep -hE "(trying file=|calling init: )$build/" "$scratch"/ld.* | head -3 | grep .; then
  fail "the copied stage opened files of the build folder"
fi

# Two products whose drivers are one library: each product lists its own scanner only.
sane_config="$scratch/sane.d"
mkdir -p "$sane_config"
echo lumo >"$sane_config/dll.conf"
list_devices() {
  env ${preload:+LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0} \
    SANE_CONFIG_DIR="$sane_config" LD_LIBRARY_PATH="$copy/$sane_dir" scanimage -L 2>&1 |
    grep -o 'lumo:[A-Z0-9]*' | sort | tr '\n' ' '
}
expect_devices() {  # product id, expected devices; for each way of naming the drivers and order
  start_simulator --product-id "$1"
  for naming in symbolic hard copy; do
    for alias in Slimdrv.dll OemD06.dll; do
      case $naming in
        symbolic) ln -sf SLIMDRV.dll "$copy/lib/twain/lumo/$alias" ;;
        hard) ln -f "$copy/lib/twain/lumo/SLIMDRV.dll" "$copy/lib/twain/lumo/$alias" ;;
        copy) rm -f "$copy/lib/twain/lumo/$alias"; cp "$copy/lib/twain/lumo/SLIMDRV.dll" "$copy/lib/twain/lumo/$alias" ;;
      esac
    done
    for products in "OEMK06 LUMOA8" "LUMOA8 OEMK06"; do
      printf 'product %s\n' $products >"$sane_config/lumo.conf"
      found=$(list_devices)
      [ "$found" = "$2 " ] ||
        fail "scanner $1, drivers as $naming links or copies, products $products: found '$found', not '$2'"
    done
  done
}
expect_devices 0x3000 lumo:LUMOA8
expect_devices 0x3020 lumo:OEMK06
echo "the stage's run paths are its own, a copy of it scans, each product lists its own scanner"
