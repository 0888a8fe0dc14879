#!/usr/bin/env bash
# Writes the approved pictures of the windows (tests/gtk/approved) anew from the current build,
# after a deliberate change of how a window looks. Look at every picture before committing them.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build}"

"$top/scripts/setup.sh"
cmake --build "$build" -j2 --target gtk_tests
LUMO_APPROVE_SCREENSHOTS=1 LUMO_DISPLAY=gtk "$build/tests/gtk/gtk_tests" --gtest_filter='*AsApproved*:*MessageBox*'
git -C "$top" status --short tests/gtk/approved
