#!/usr/bin/env bash
# Serves 64 live streams from one simulated-platform process and reports its CPU use.
# BUILD_DIR: a Release build with the sim and the bench programs (default build-release).
# STREAMS (64) and SECONDS_RUN (20) may be set in the environment; the port is any free one.
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-build-release}
STREAMS=${STREAMS:-64}
SECONDS_RUN=${SECONDS_RUN:-20}
SIM="$BUILD_DIR/sim/morvane-platform-sim"
CLIENT="$BUILD_DIR/bench/bench_sim64"
for p in "$SIM" "$CLIENT"; do
  [ -x "$p" ] || { echo "run_sim64: $p is missing (build the Release tree first)" >&2; exit 1; }
done

LOG=$(mktemp)
# 4 devices x 16 channels: 64 distinct cameras, every main stream encoded at start
"$SIM" --listen "127.0.0.1:0" --generate 4x16 --notices 0 --no-stdin >"$LOG" 2>&1 &
SIM_PID=$!
cleanup() { kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; rm -f "$LOG"; }
trap cleanup EXIT

for _ in $(seq 1 100); do
  grep -q "listening on" "$LOG" && break
  sleep 0.1
done
grep -q "listening on" "$LOG" || { cat "$LOG" >&2; exit 1; }

PORT=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$LOG" | head -1)
echo "simulated platform pid $SIM_PID, $STREAMS live streams for $SECONDS_RUN s"
"$CLIENT" "$PORT" "$SIM_PID" "$STREAMS" "$SECONDS_RUN"
