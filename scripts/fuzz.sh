#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each from its corpus in
# fuzz/corpus/<target> until it has run 10 million inputs or SECONDS have passed (default 1200),
# whichever comes first; FUZZ_JOBS targets run at once (default 1). New inputs are kept in
# build-fuzz/fuzz-work/<target>/corpus, findings (crash-, leak-, timeout-, oom- files) in
# build-fuzz/fuzz-work/<target>/. Ends with "fuzz results:": executions, executions per second
# (by wall time), seconds taken and findings per target, then for each finding of this run the
# target, the file, the input in base64 and what the sanitizer said. Fails when any target found
# something or did not run to its end.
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
jobs=${FUZZ_JOBS:-1}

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

findings_of() {  # the findings of the run that made $1/started
  find "$1" -maxdepth 1 -newer "$1/started" \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' -o -name 'slow-unit-*' \) | sort
}

# One target: its summary line into $work/summary, and "failed" there when it found something or
# did not run to its end.
run_target() {
  local target=$1 work=build-fuzz/fuzz-work/$1
  mkdir -p "$work/corpus"
  rm -f "$work/failed"
  touch "$work/started"
  echo "== $target: $max_runs inputs or $seconds s" >&2
  # The program finds its driver (ds_entry) beside itself: it is run by its path. It runs in its
  # work folder, where what it writes under a relative name (a file transfer's default
  # TWAIN.BMP) stays.
  local started runs elapsed findings
  started=$(date +%s)
  (cd "$work" && LUMO_DISPLAY=headless "$root/build-fuzz/fuzz/${target}_fuzz" -runs="$max_runs" \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix=./ corpus \
    "$root/fuzz/corpus/$target" >log 2>&1) || true
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  # Wall time, which also counts a run that stopped early at a finding.
  elapsed=$(($(date +%s) - started))
  findings=$(findings_of "$work" | wc -l)
  runs=${runs:-0}
  [ "$elapsed" -gt 0 ] || elapsed=1
  printf '%-12s %12s executions %8s/s %6s s %3s findings\n' "$target" "$runs" \
    "$((runs / elapsed))" "$elapsed" "$findings" >"$work/summary"
  if [ "$findings" -gt 0 ] || ! grep -q '^Done' "$work/log"; then touch "$work/failed"; fi
}

for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$target" &
done
wait

failed=0
echo "fuzz results:"
for target in "${targets[@]}"; do cat "build-fuzz/fuzz-work/$target/summary"; done
for target in "${targets[@]}"; do
  work=build-fuzz/fuzz-work/$target
  [ -f "$work/failed" ] || continue
  failed=1
  echo
  found=$(findings_of "$work")
  if [ -z "$found" ]; then
    echo "$target: the run did not finish ($work/log):"
    tail -n 20 "$work/log"
  fi
  for file in $found; do
    echo "$target: $file, the input in base64 (add it to fuzz/corpus/$target once fixed):"
    base64 -w 76 "$file"
  done
  if [ -n "$found" ]; then
    grep -E 'ERROR|SUMMARY|runtime error|^ +#[0-9]+ ' "$work/log" | head -n 24 || true
  fi
done
exit $failed
