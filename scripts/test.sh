#!/usr/bin/env bash
# Installs what is needed, builds from nothing (or incrementally) and runs every test.
# MORVANE_SANITIZE=address,undefined (or thread) also runs the suite in a sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

JOBS=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$JOBS"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 600)
}

BUILD_DIR=${BUILD_DIR:-build}
run_suite "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo

if [ -n "${MORVANE_SANITIZE:-}" ]; then
  san_dir="build-san-${MORVANE_SANITIZE//,/-}"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
  run_suite "$san_dir" -DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE="$MORVANE_SANITIZE" \
    -DMORVANE_BUILD_BENCH=OFF
fi
