#!/usr/bin/env bash
# Time of the headless client from connecting to a complete device tree of 10 000 cameras
# (625 encoders x 16 channels, cells of mode 1) against the time the same program needs only to
# receive the same reply bytes. Each side runs RUNS times (default 7); the medians are compared.
# BUILD_DIR: a Release build with the simulator and morvane-cli (default build-release).
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-build-release}
RUNS=${RUNS:-7}
SIM="$BUILD_DIR/sim/morvane-platform-sim"
CLI="$BUILD_DIR/src/app/morvane-cli"
for p in "$SIM" "$CLI"; do
  [ -x "$p" ] || { echo "run_tree: $p is missing (build the Release tree first)" >&2; exit 1; }
done

LOG=$(mktemp)
HOME_DIR=$(mktemp -d)
"$SIM" --listen "127.0.0.1:0" --generate 625x16 --notices 0 --no-stdin >"$LOG" 2>&1 &
SIM_PID=$!
cleanup() {
  kill "$SIM_PID" 2>/dev/null || true
  wait "$SIM_PID" 2>/dev/null || true
  rm -rf "$LOG" "$HOME_DIR"
}
trap cleanup EXIT

for _ in $(seq 1 300); do
  grep -q "listening on" "$LOG" && break
  sleep 0.1
done
grep -q "listening on" "$LOG" || { cat "$LOG" >&2; exit 1; }
PORT=$(grep -o "listening on [0-9.]*:[0-9]*" "$LOG" | head -1 | sed 's/.*://')

export MORVANE_HOME="$HOME_DIR" MORVANE_PASSWORD=888888 MORVANE_CLI_TIMING=1
run() { "$CLI" --server "127.0.0.1:$PORT" --user 888888 "$1" 2>&1 >/dev/null | sed -n "s/^timing: $2 \([0-9.]*\) ms.*/\1/p"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# one unmeasured run each warms the simulator's and the system's caches
run rawtree raw >/dev/null
run tree tree >/dev/null
RAW=$(for _ in $(seq 1 "$RUNS"); do run rawtree raw; done | median)
TREE=$(for _ in $(seq 1 "$RUNS"); do run tree tree; done | median)
SUMMARY=$("$CLI" --server "127.0.0.1:$PORT" --user 888888 tree 2>/dev/null | tail -1)
CAMS=$(echo "$SUMMARY" | sed -n 's/.*channels \([0-9]*\).*/\1/p')
[ -n "$RAW" ] && [ -n "$TREE" ] && [ -n "$CAMS" ] || { echo "run_tree: a run failed" >&2; exit 1; }
echo "$SUMMARY"
awk -v c="$CAMS" -v t="$TREE" -v r="$RAW" \
  'BEGIN { printf "tree: %d cameras in %.1f ms, receive-only %.1f ms, ratio %.2f\n", c, t, r, t / r }'
