#!/usr/bin/env bash
# Builds and runs every test: once in build-tests/, then again with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/, then the fuzzers (built with clang in build-fuzz/):
# their corpora replayed, and each fuzzed for a short while. The keychain tests need a Secret
# Service, so the whole suite runs inside a private D-Bus session with an unlocked secret store
# daemon.
#
# The formatting is checked first (scripts/check-format.sh), and a difference ends the command at
# once. Of the passes after it, each runs even when an earlier one failed; the command fails at the
# end, naming the passes that did.
#
# scripts/test.sh --quick is the fast loop: it builds only the core library and its tests in
# build-tests/ and runs the core test program directly, with no display, bus or server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

if [[ ${1:-} == --quick ]]; then
  if [[ ! -f $top/build-tests/CMakeCache.txt ]]; then
    cmake -S "$top" -B "$top/build-tests" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELKORA_WERROR=ON \
      >/dev/null
  fi
  cmake --build "$top/build-tests" --target core_tests
  exec "$top/build-tests/tests/core_tests" --gtest_brief=1
fi
"$top/scripts/deps.sh" --tests
jobs=$(nproc)
# One test at a time per core: more at once on two loaded cores made the tests that read the
# kernel's socket table or flood it miss their time limits.
test_jobs=$jobs

failed=()
# Runs one pass: its name, then the command. A failure is noted and the next pass runs.
pass() {
  local name=$1; shift
  echo "== $name =="
  if ! "$@"; then
    failed+=("$name")
    echo "== $name: FAILED ==" >&2
  fi
}

build_and_test() {
  local dir=$1; shift
  # Line tables are all that a failing test's backtrace and the sanitizers' reports need; full
  # debug information makes the build a good part slower.
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_CXX_FLAGS_DEBUG=-g1 "$@" >/dev/null || return 1
  cmake --build "$dir" -j "$jobs" || return 1
  "$top/scripts/with-secret-store.sh" ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" \
    --timeout 300
}

export QT_QPA_PLATFORM=offscreen
# Both passes' install tests look at one package, built once (a Release build of its own).
package_build=(-DVELKORA_PACKAGE_BUILD_DIR="$top/build-package-tests")

echo "== Formatting =="
"$top/scripts/check-format.sh"

pass "Tests" build_and_test "$top/build-tests" -DCMAKE_BUILD_TYPE=Debug -DVELKORA_WERROR=ON \
  "${package_build[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
pass "Tests with AddressSanitizer and UndefinedBehaviorSanitizer" \
  build_and_test "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVELKORA_WERROR=ON -DVELKORA_SANITIZE=ON \
  -DVELKORA_SERVER_TESTS=OFF -DVELKORA_BENCHMARKS=OFF "${package_build[@]}"

# A fixed number of runs from a fixed seed: the gate fuzzes the same inputs on every machine,
# with a time limit only as a guard.
pass "Fuzzers" env VELKORA_FUZZ_RUNS="${VELKORA_FUZZ_RUNS:-100000}" \
  "$top/fuzz/run.sh" "${VELKORA_FUZZ_SECONDS:-180}"

if ((${#failed[@]})); then
  echo "Failed passes:" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "Every pass succeeded."
