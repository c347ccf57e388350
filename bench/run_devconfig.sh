#!/usr/bin/env bash
# Parameter reads of every channel of a site of 1024 cameras (64 encoders x 16 channels):
# `morvane-cli params --all` (one request in flight, each answer parsed into the edit state)
# against a plain blocking-socket client sending the same reads and only receiving the answers.
# Each side runs RUNS times (default 7), taking turns; the medians are compared.
# BUILD_DIR: a Release build with the simulator, morvane-cli and bench_paramsraw.
source "$(dirname "$0")/lib.sh"
RUNS=${RUNS:-7}
RAWCLI="$BUILD_DIR/bench/bench_paramsraw"
bench_need_built "$SIM" "$CLI" "$RAWCLI"
start_sim --generate 64x16
mkdir "$WORK/home"
export MORVANE_HOME="$WORK/home" MORVANE_PASSWORD=888888 MORVANE_CLI_TIMING=1
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# the first run (unmeasured) also gives the camera IDs in the order the client reads them
"${CLI_AT[@]}" params --all >"$WORK/first.txt" 2>/dev/null || true
sed -n 's/^\([0-9a-f]\{38\}\): .*/\1/p' "$WORK/first.txt" >"$WORK/ids.txt"
CHANNELS=$(wc -l <"$WORK/ids.txt")
[ "$CHANNELS" -gt 0 ] || bench_fail "no channel read"
client() { "${CLI_AT[@]}" params --all 2>&1 >"$WORK/out.txt" | sed -n 's/^timing: params \([0-9.]*\) ms.*/\1/p'; }
raw() { "$RAWCLI" 127.0.0.1 "$SIM_PORT" 888888 "$WORK/ids.txt" 2>&1 | sed -n 's/^timing: raw \([0-9.]*\) ms.*/\1/p'; }
raw >/dev/null
# the two sides take turns, so a change of the machine's load falls on both
for _ in $(seq 1 "$RUNS"); do
  client >>"$WORK/client.ms"
  raw >>"$WORK/raw.ms"
done
CLIENT=$(median <"$WORK/client.ms")
RAW=$(median <"$WORK/raw.ms")
FAILED=$(sed -n 's/^read [0-9]* channels, \([0-9]*\) failed$/\1/p' "$WORK/out.txt")
[ -n "$CLIENT" ] && [ -n "$RAW" ] && [ -n "$FAILED" ] || bench_fail "a run failed"
awk -v n="$CHANNELS" -v c="$CLIENT" -v r="$RAW" -v f="$FAILED" \
  'BEGIN { printf "devconfig: %d channels, client %.1f ms, raw %.1f ms, ratio %.2f, failed %d\n", n, c, r, c / r, f }'
