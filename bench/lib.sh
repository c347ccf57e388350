# shellcheck shell=bash
# Sourced by the bench/run_*.sh scripts: the build tree and its programs, checks for what a run
# needs, a scratch folder, and the simulated platform on a free port. Every process a script
# starts through bench_track is stopped, and the scratch folder removed, when the script ends.
# A run that can not start (a program or tool missing) ends with 2, one that fails with 1.
set -euo pipefail

BENCH=$(basename "$0" .sh)
BUILD_DIR=${BUILD_DIR:-build-release}
SIM="$BUILD_DIR/sim/morvane-platform-sim"
CLI="$BUILD_DIR/src/app/morvane-cli"
GUI="$BUILD_DIR/src/app/morvane"

bench_fail() {
  echo "$BENCH: $*" >&2
  exit 1
}

# bench_need_built PROGRAM...: programs of the build tree the run needs
bench_need_built() {
  local p
  for p; do
    [ -x "$p" ] || { echo "$BENCH: $p is missing (build the Release tree first)" >&2; exit 2; }
  done
}

# bench_need_tools TOOL...: commands of the system the run needs
bench_need_tools() {
  local t
  for t; do
    command -v "$t" >/dev/null || { echo "$BENCH: $t is not installed" >&2; exit 2; }
  done
}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/morvane-$BENCH.XXXXXX")
BENCH_PIDS=()
# bench_track PID: a background process to stop when the script ends
bench_track() { BENCH_PIDS+=("$1"); }
# bench_stop PID: stops it now (and not again at the end, when its number may be reused)
bench_stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  local keep=() p
  for p in "${BENCH_PIDS[@]}"; do
    [ "$p" = "$1" ] || keep+=("$p")
  done
  BENCH_PIDS=("${keep[@]}")
}
bench_cleanup() {
  local p
  for p in "${BENCH_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${BENCH_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap bench_cleanup EXIT

SIM_PID=
SIM_PORT=
SIM_RUNS=0
# start_sim ARG...: the simulated platform on a free loopback port, without timed notices,
# serving the site ARG describes (--generate DxC ...); a platform already started is stopped
# first. Once it listens: SIM_PID, SIM_PORT, SIM_LOG, and CLI_AT, the headless client's command
# line for it ("${CLI_AT[@]}" tree); the password comes from MORVANE_PASSWORD=888888.
start_sim() {
  stop_sim
  SIM_RUNS=$((SIM_RUNS + 1))
  SIM_LOG="$WORK/sim-$SIM_RUNS.log"
  "$SIM" --listen 127.0.0.1:0 --notices 0 --no-stdin "$@" >"$SIM_LOG" 2>&1 &
  SIM_PID=$!
  bench_track "$SIM_PID"
  for _ in $(seq 1 300); do
    SIM_PORT=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$SIM_LOG" | head -1)
    if [ -n "$SIM_PORT" ]; then
      CLI_AT=("$CLI" --server "127.0.0.1:$SIM_PORT" --user 888888)
      return 0
    fi
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$SIM_LOG" >&2
  bench_fail "the simulator did not start"
}

stop_sim() {
  if [ -n "$SIM_PID" ]; then
    bench_stop "$SIM_PID"
    SIM_PID=
  fi
}
