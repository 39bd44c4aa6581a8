#!/usr/bin/env bash
# Builds everything and runs every test: first the normal build, then the
# same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Extra arguments go to both ctest runs (e.g. -R test_sim).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
# Most test time is waiting on a line, not work: run more programs side by
# side than there are cores (each has its own working folder). Sanitized
# programs work several times longer, so one fewer of them.

# run_suite LABEL BUILD_DIR JOBS [ctest args...]: runs the suite, prints its time.
run_suite() {
  local label=$1 dir=$2 jobs=$3 start status=0
  shift 3
  start=$(date +%s)
  (cd "$dir" && ctest --output-on-failure -j"$jobs" "$@") || status=$?
  echo "== $label: $(( $(date +%s) - start )) s of tests (exit $status)"
  return "$status"
}

run_suite "normal build" build $(( $(nproc) + 2 )) "$@"

cmake -S . -B build-asan -DKVX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "ASan/UBSan build" build-asan $(( $(nproc) + 1 )) "$@"
