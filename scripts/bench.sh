#!/usr/bin/env bash
# scripts/bench.sh NAME — runs one benchmark; the last line printed is its summary.
# Uses the optimised build in BUILD_DIR when set, else a release build of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: scripts/bench.sh NAME}; shift || true
if [ -z "${BUILD_DIR:-}" ]; then
  BUILD_DIR=build-release
  bash scripts/deps.sh >/dev/null
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)" >/dev/null
fi
export BUILD_DIR
script="bench/run_${name}.sh"
if [ -f "$script" ]; then
  exec bash "$script" "$@"
fi
exe="$BUILD_DIR/bench/bench_${name}"
if [ -x "$exe" ]; then
  exec "$exe" "$@"
fi
echo "bench: no benchmark named '$name'" >&2
exit 2
