#!/usr/bin/env bash
# Installs the Debian packages the build and the tests use, when any is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libusb-1.0-0-dev libpng-dev
  # The libusb transport is tested against a USB device emulated with umockdev.
  umockdev libumockdev-dev libumockdev0
  python3 python3-pil
  # The GTK 3 back end, the artwork (SVG sources rendered at build time with their fonts), and
  # the tests of what a person sees: a private X server driven with xdotool.
  libgtk-3-dev libx11-dev librsvg2-bin fonts-dejavu-core fonts-noto-cjk adwaita-icon-theme
  xvfb xauth xdotool
  # The SANE backend (sane/sane.h) and its tests through scanimage; the Debian packages (cpack
  # with dpkg-shlibdeps, and file, with which cpack finds the programs and libraries) and their check.
  libsane-dev sane-utils dpkg-dev file lintian
  # The backend as Simple Scan uses it, clicked in the private X server, with a session bus of
  # its own (dbus-run-session).
  simple-scan dbus-daemon
  # The fuzz targets' short runs before the tests (scripts/fuzz.sh): clang and its libFuzzer.
  clang libclang-rt-dev
  # The Windows builds (cmake/toolchains: the -posix cross compilers, with their binutils and
  # headers) and the 64-bit one's tests under Wine; also the check that the portable sources
  # compile for Windows (tests/windows).
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 wine
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
