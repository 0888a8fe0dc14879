#!/usr/bin/env bash
# The Debian packages from this build, unpacked into a scratch root with dpkg-deb -x (not
# installed): the simulated card is scanned with the unpacked twain-scan and with scanimage
# through the unpacked SANE backend, its configuration and its driver, which shows that the
# packages are complete and that the files find each other wherever they are. The GTK package is
# left out, as on a headless server, while a display is named: the scanner package works without
# it. lintian checks the packages when it is there.
#   package_test.sh BUILD_DIR SANE_DIR PRIVATE_LIB_DIR [SANITIZER_PRELOAD]
set -euo pipefail
build=$1
sane_dir=$2
private_dir=$3
preload=${4:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lumo-package-XXXXXX")
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

cpack --config "$build/CPackConfig.cmake" -B "$scratch/packages" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
scanner_deb=$(ls "$scratch"/packages/lumo-scanner_*.deb)
gtk_deb=$(ls "$scratch"/packages/lumo-scanner-gtk_*.deb)
simulator_deb=$(ls "$scratch"/packages/lumo-scanner-simulator_*.deb)

# The packages' dependencies come from what their files link; GTK is only the GTK package's. The
# other packages use the scanner package's libraries, of this very version.
fail() { echo "$*"; exit 1; }
version=$(dpkg-deb -f "$scanner_deb" Version)
depends=$(dpkg-deb -f "$scanner_deb" Depends)
[[ "$depends" == *libusb-1.0-0* ]] || fail "lumo-scanner: no libusb dependency: $depends"
[[ "$depends" != *gtk* ]] || fail "lumo-scanner depends on GTK: $depends"
[[ "$(dpkg-deb -f "$scanner_deb" Recommends)" == *"lumo-scanner-gtk (= $version)"* ]] ||
  fail "lumo-scanner does not recommend lumo-scanner-gtk (= $version)"
for deb in "$gtk_deb" "$simulator_deb"; do
  [[ "$(dpkg-deb -f "$deb" Depends)" == *"lumo-scanner (= $version)"* ]] ||
    fail "$(dpkg-deb -f "$deb" Package): no dependency on lumo-scanner (= $version)"
done
[[ "$(dpkg-deb -f "$gtk_deb" Depends)" == *libgtk-3-0* ]] || fail "lumo-scanner-gtk: no GTK dependency"
gtk_files=$(dpkg-deb -c "$gtk_deb")
for f in "usr/$private_dir/liblumogtk.so" usr/bin/ui-gallery usr/share/man/man1/ui-gallery.1.gz; do
  grep -q " \./$f\$" <<<"$gtk_files" || fail "missing from lumo-scanner-gtk: /$f"
done

# A PNG file's "width x height", from its header.
png_size() {
  python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); assert d[:8]==b"\x89PNG\r\n\x1a\n"; print("%d x %d" % struct.unpack(">II", d[16:24]))' "$1"
}

root="$scratch/root"
dpkg-deb -x "$scanner_deb" "$root"
dpkg-deb -x "$simulator_deb" "$root"
rule=usr/lib/udev/rules.d/59-lumo-scanner.rules
for f in usr/bin/twain-scan usr/bin/bmp-thumb usr/lib/twain/lumo/LUMOA8.ds usr/lib/twain/lumo/Slimdrv.dll \
         "usr/$sane_dir/libsane-lumo.so.1" etc/sane.d/lumo.conf etc/sane.d/dll.d/lumo \
         "$rule" usr/bin/slimscan-sim \
         "usr/$private_dir/liblumoplatform.so" "usr/$private_dir/liblumodsm.so" \
         usr/share/man/man1/twain-scan.1.gz usr/share/man/man1/slimscan-sim.1.gz usr/share/man/man5/sane-lumo.5.gz; do
  [ -e "$root/$f" ] || fail "missing from the packages: /$f"
done
[ ! -e "$root/usr/$private_dir/liblumogtk.so" ] || fail "the GTK back end is in lumo-scanner"
for package in lumo-scanner lumo-scanner-gtk lumo-scanner-simulator; do
  files=$(dpkg-deb -c "$scratch"/packages/${package}_*.deb)
  for f in copyright changelog.Debian.gz; do
    grep -q " \./usr/share/doc/$package/$f\$" <<<"$files" || fail "missing from $package: /usr/share/doc/$package/$f"
  done
done
# The rule is read before the rules of SANE that act on the scanner flag it sets (Debian's turns
# USB autosuspend off for such a device).
sane_rules=$(grep -l 'ENV{libsane_matched}=="yes"' /lib/udev/rules.d/*.rules /usr/lib/udev/rules.d/*.rules 2>/dev/null || true)
[ -n "$sane_rules" ] || fail "no udev rule of SANE's to be read before (libsane1 installs one)"
for sane_rule in $sane_rules; do
  [[ "$(basename "$rule")" < "$(basename "$sane_rule")" ]] || fail "$(basename "$rule") is read after $sane_rule"
done
# Our libraries have no version names: none may lie where the dynamic linker searches.
strays=$(find "$root/usr/lib" "$root/usr/$(dirname "$private_dir")" -maxdepth 1 -name '*.so*')
[ -z "$strays" ] || { echo "libraries in the linker's search path: $strays"; exit 1; }

# A private device folder, temporary folder and lock names.
export XDG_RUNTIME_DIR="$scratch" TMPDIR="$scratch/tmp" XDG_CONFIG_HOME="$scratch/config"
export SLIMDRV_DEVICE_DIR="$scratch/dev"
mkdir -p "$TMPDIR"  # the simulator makes its device folder, private
# A display is named but the GTK back end is not installed: the windows are not shown, and the
# prompts are answered for the user.
unset LUMO_DISPLAY WAYLAND_DISPLAY
export DISPLAY=:lumo-no-such-display
"$root/usr/bin/slimscan-sim" --dir "$SLIMDRV_DEVICE_DIR" --sheet white --sheet card --sheet card >/dev/null 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -e "$SLIMDRV_DEVICE_DIR/usbscan0" ] && break; sleep 0.05; done

# The unpacked manager finds the unpacked source by its own place, told nothing.
"$root/usr/bin/twain-scan" --source "Lumo A8 V1.1" \
  --output "$scratch/twain.png" >"$scratch/twain.log" 2>&1 || { cat "$scratch/twain.log"; exit 1; }
png_size "$scratch/twain.png" | grep -q "^633 x" || { echo "twain-scan made no card"; exit 1; }

# SANE's dll backend finds lumo through the unpacked dll.d entry; the backend finds its driver
# beside itself, through no setting of ours.
env ${preload:+LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0} \
  SANE_CONFIG_DIR="$root/etc/sane.d" LD_LIBRARY_PATH="$root/usr/$sane_dir" \
  scanimage -d lumo:LUMOA8 --format=png -o "$scratch/sane.png" >"$scratch/sane.log" 2>&1 ||
  { cat "$scratch/sane.log"; exit 1; }
[ "$(png_size "$scratch/sane.png")" = "633 x 1080" ] || { echo "scanimage made no card"; exit 1; }

if command -v lintian >/dev/null; then
  # Any error or warning fails (the packages' own overrides are honoured).
  lintian "$scanner_deb" "$gtk_deb" "$simulator_deb" 2>/dev/null | grep -E '^(E|W):' >"$scratch/lintian.log" || true
  [ -s "$scratch/lintian.log" ] && { cat "$scratch/lintian.log"; exit 1; }
fi
echo "packages scanned the card with twain-scan and scanimage"
