#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each from its corpus in
# fuzz/corpus/<target>, one after another, until it has run 10 million inputs or SECONDS have
# passed (default 1200), whichever comes first. New inputs are kept in
# build-fuzz/fuzz-work/<target>/corpus, findings (crash-, leak-, timeout-, oom- files) in
# build-fuzz/fuzz-work/<target>/. Prints executions, executions per second (by wall time),
# seconds taken and findings per target; fails when any target found something.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#     targets: bitmap simulator sheet profile calibration ds_entry device
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-1200}
max_runs=10000000
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(bitmap simulator sheet profile calibration ds_entry device)

# Not part of setup.sh: the test suite replays the corpora with the normal compiler.
if ! command -v clang++ >/dev/null; then
  echo "fuzzing needs clang and its libFuzzer: apt-get install clang libclang-rt-dev" >&2
  exit 2
fi
if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DLUMO_TESTS=OFF -DLUMO_BENCH=OFF >/dev/null
fi
cmake --build build-fuzz -j2 --target "${targets[@]/%/_fuzz}"

# Undefined behaviour is a finding like any other: it stops the run with the input saved.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=0
summary=()
for target in "${targets[@]}"; do
  work=build-fuzz/fuzz-work/$target
  mkdir -p "$work/corpus"
  echo "== $target: $max_runs inputs or $seconds s" >&2
  # The program finds its driver (ds_entry) beside itself: it is run by its path. It runs in its
  # work folder, where what it writes under a relative name (a file transfer's default
  # TWAIN.BMP) stays.
  started=$(date +%s)
  (cd "$work" && LUMO_DISPLAY=headless "$root/build-fuzz/fuzz/${target}_fuzz" -runs="$max_runs" \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix=./ corpus \
    "$root/fuzz/corpus/$target" >log 2>&1) || true
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  # Wall time, which also counts a run that stopped early at a finding.
  elapsed=$(($(date +%s) - started))
  findings=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' -o -name 'slow-unit-*' \) | wc -l)
  runs=${runs:-0}
  [ "$elapsed" -gt 0 ] || elapsed=1
  summary+=("$(printf '%-12s %12s executions %8s/s %6s s %3s findings' "$target" "$runs" \
    "$((runs / elapsed))" "$elapsed" "$findings")")
  if [ "$findings" -gt 0 ] || ! grep -q '^Done' "$work/log"; then
    failed=1
    echo "   see $work/log" >&2
  fi
done
printf '%s\n' "${summary[@]}"
exit $failed
