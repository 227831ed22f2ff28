#!/usr/bin/env bash
# Builds the fuzzers with clang in build-fuzz/, replays every checked-in corpus under ctest, then
# fuzzes each target for SECONDS (default 20), all at once. Exits non-zero when a replay fails or
# a fuzzer finds a crash, a broken property, a leak, a timeout or an out-of-memory; the input that
# did it is left in build-fuzz/fuzz-findings/ (add it to fuzz/corpus/<target>/ as found-*).
# Usage: fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(connection server_config translations internet share_links network_changes server_log
    proc socket_diag show_request keychain)
fi
build=$top/build-fuzz
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELKORA_FUZZ=ON -DVELKORA_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

echo "== Replaying the corpora =="
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 120

echo "== Fuzzing each target: ${VELKORA_FUZZ_RUNS:-unbounded} runs, at most ${seconds} s =="
mkdir -p "$build/fuzz-findings"
pids=()
for target in "${targets[@]}"; do
  # New inputs go to a folder of the build; the checked-in seeds are only read.
  mkdir -p "$build/fuzz-runs/$target"
  # A smaller quarantine than the default 256 MB: the fuzzers free large buffers on every run.
  # A fixed seed makes the test command's short run repeat itself; VELKORA_FUZZ_SEED=0 lets
  # libFuzzer pick one, for longer hunts.
  ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=32" \
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -seed="${VELKORA_FUZZ_SEED:-1}" \
    -runs="${VELKORA_FUZZ_RUNS:--1}" \
    -timeout=10 -rss_limit_mb=2048 \
    -dict="$top/fuzz/json.dict" -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-findings/$target-" \
    "$build/fuzz-runs/$target" "$top/fuzz/corpus/$target" >"$build/fuzz-runs/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log=$build/fuzz-runs/$target.log
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "$target: ${runs:-?} runs, ${rate:-?}/s"
  else
    failed=1
    echo "$target: FAILED (log: $log)"
    grep -E 'property broken|ERROR:|SUMMARY:|Test unit written' "$log" || tail -n 30 "$log"
  fi
done
exit "$failed"
