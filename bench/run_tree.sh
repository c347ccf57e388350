#!/usr/bin/env bash
# Time of the headless client from connecting to a complete device tree of 10 000 cameras
# (625 encoders x 16 channels, cells of mode 1) against the time the same program needs only to
# receive the same reply bytes. Each side runs RUNS times (default 7); the medians are compared.
# BUILD_DIR: a Release build with the simulator and morvane-cli (default build-release).
source "$(dirname "$0")/lib.sh"
RUNS=${RUNS:-7}
bench_need_built "$SIM" "$CLI"
start_sim --generate 625x16
mkdir "$WORK/home"

export MORVANE_HOME="$WORK/home" MORVANE_PASSWORD=888888 MORVANE_CLI_TIMING=1
run() { "${CLI_AT[@]}" "$1" 2>&1 >/dev/null | sed -n "s/^timing: $2 \([0-9.]*\) ms.*/\1/p"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# one unmeasured run each warms the simulator's and the system's caches
run rawtree raw >/dev/null
run tree tree >/dev/null
RAW=$(for _ in $(seq 1 "$RUNS"); do run rawtree raw; done | median)
TREE=$(for _ in $(seq 1 "$RUNS"); do run tree tree; done | median)
SUMMARY=$("${CLI_AT[@]}" tree 2>/dev/null | tail -1)
CAMS=$(echo "$SUMMARY" | sed -n 's/.*channels \([0-9]*\).*/\1/p')
[ -n "$RAW" ] && [ -n "$TREE" ] && [ -n "$CAMS" ] || bench_fail "a run failed"
echo "$SUMMARY"
awk -v c="$CAMS" -v t="$TREE" -v r="$RAW" \
  'BEGIN { printf "tree: %d cameras in %.1f ms, receive-only %.1f ms, ratio %.2f\n", c, t, r, t / r }'
