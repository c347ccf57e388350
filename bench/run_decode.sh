#!/usr/bin/env bash
# Decoding cost of the whole client against ffmpeg on the same stream. The simulated platform
# serves 16 main streams (704x576, 25 frames/s, H.264 cameras of device type 0); the headless
# client decodes all of them at once through its real path (media connections, channel
# streams, decoder back-end, conversion into 480x270 off-screen surfaces: a tile of a 16-window
# grid on a 1920x1080 screen). One camera's stream is dumped as the client receives it and
# decoded by `ffmpeg -threads 1` as often as the client decoded frames. CPU time is user +
# system of each process (/usr/bin/time). Then 64 sub streams (352x288) into 240x135 tiles:
# frames decoded per second, CPU and peak resident memory per stream.
# The last line is the summary:
#   decode: client A ms CPU per frame, ffmpeg B ms CPU per frame, ratio A/B, frames D/R
# (D decoded of R received; the line above it compares received with the streams' nominal rate).
# A second baseline runs one paced ffmpeg (-re) per stream at once: the same decoder under the
# same conditions as the client's streams. Live pictures arrive every 40 ms per stream, so each
# one is decoded against a reference picture that has left the caches; ffmpeg reading a file
# flat out decodes against the picture it has just written. That alone makes the paced
# ffmpeg cost 30-50 % more per frame than the flat-out one on the development machine, so the
# first ratio can not go much below that whatever the client does; the second ratio is the
# client's own overhead (network, conversion into the surfaces).
# BUILD_DIR: a Release build with the simulator and morvane-cli. RUN_SECONDS (default 20).
source "$(dirname "$0")/lib.sh"
RUN_SECONDS=${RUN_SECONDS:-20}
SURFACE=${SURFACE:-480x270}
SURFACE64=${SURFACE64:-240x135}
bench_need_built "$SIM" "$CLI"
TIME=/usr/bin/time
bench_need_tools ffmpeg "$TIME"

export MORVANE_HOME="$WORK" MORVANE_PASSWORD=888888
cli() { "${CLI_AT[@]}" "$@"; }
# timed OUT CMD...: runs CMD under /usr/bin/time; "user system maxrss_kib" goes to OUT
timed() {
  local out=$1
  shift
  "$TIME" -f "%U %S %M" -o "$out" "$@"
}
# warm_up [--sub]: unmeasured runs until every camera streams from its first second (the
# simulator encodes each camera's clip on first use)
warm_up() {
  for _ in $(seq 1 10); do
    local line
    line=$(cli live --all --seconds 2 "$@" 2>/dev/null | tail -1 || true)
    local cams streaming frames
    cams=$(echo "$line" | field cameras)
    streaming=$(echo "$line" | field streaming)
    frames=$(echo "$line" | field frames)
    [ -n "$cams" ] && [ "$cams" = "$streaming" ] && [ "${frames:-0}" -ge $((cams * 45)) ] && return 0
  done
  bench_fail "the simulator's streams did not start"
}
# field NAME: the number after the word NAME on the last line that has it
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) v = $(i + 1) } END { print v }'; }

# ---- 16 main streams ------------------------------------------------------------------------
start_sim --generate 1x16 --devtype 0
CAM=$(cli tree 2>/dev/null | grep -o '[0-9a-f]\{32\}[0-9]\{6\}' | head -1)
[ -n "$CAM" ] || bench_fail "no camera in the tree"
warm_up
cli live "$CAM" --seconds "$RUN_SECONDS" --out "$WORK/one.h264" >"$WORK/dump.txt"
DUMP_FRAMES=$(field frames <"$WORK/dump.txt")

timed "$WORK/client.time" "${CLI_AT[@]}" \
  live --all --seconds "$RUN_SECONDS" --decode --surface "$SURFACE" >"$WORK/client.txt"
stop_sim
SUMMARY=$(tail -1 "$WORK/client.txt")
DECODED=$(echo "$SUMMARY" | field decoded)
RECEIVED=$(echo "$SUMMARY" | field frames)
ERRORS=$(echo "$SUMMARY" | field errors)
EXPECTED=$(echo "$SUMMARY" | field expected)
STREAMS=$(echo "$SUMMARY" | field streaming)
NOMINAL=$((STREAMS * 25 * RUN_SECONDS))
[ -n "$DECODED" ] && [ "$DECODED" -gt 0 ] && [ -n "$DUMP_FRAMES" ] && [ "$DUMP_FRAMES" -gt 0 ] ||
  { echo "$BENCH: the client run failed" >&2; cat "$WORK/client.txt" >&2; exit 1; }

# the dumped stream starts with a key frame and so does each copy: loop it to as many frames
REPEAT=$(( (DECODED + DUMP_FRAMES - 1) / DUMP_FRAMES ))
for _ in $(seq 1 "$REPEAT"); do cat "$WORK/one.h264"; done >"$WORK/loop.h264"
timed "$WORK/ffmpeg.time" ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i "$WORK/loop.h264" \
  -frames:v "$DECODED" -f null -
FF_FRAMES=$DECODED
# the same decoder under the streams' conditions: one paced ffmpeg per stream, all at once
# (decoding at 25 frames/s leaves the caches cold between pictures, which costs ffmpeg as much)
PACED_PIDS=()
for i in $(seq 1 "$STREAMS"); do
  timed "$WORK/paced$i.time" ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -re -i "$WORK/one.h264" \
    -f null - &
  PACED_PIDS+=($!)
done
wait "${PACED_PIDS[@]}"
PACED_CPU=$(cat "$WORK"/paced*.time | awk '{ s += $1 + $2 } END { print s }')
PACED_FRAMES=$((STREAMS * DUMP_FRAMES))

read -r CU CS CM <"$WORK/client.time"
read -r FU FS _ <"$WORK/ffmpeg.time"
echo "16 main streams for ${RUN_SECONDS} s into ${SURFACE}: received $RECEIVED, decoded $DECODED, errors $ERRORS," \
  "expected from the streams' times $EXPECTED, nominal $NOMINAL"
awk -v cu="$CU" -v cs="$CS" -v d="$DECODED" -v m="$CM" -v s="$RUN_SECONDS" 'BEGIN {
  printf "client: %.2f s CPU (user %.2f, system %.2f) = %.1f %% of one core, peak RSS %.1f MiB\n",
    cu + cs, cu, cs, 100 * (cu + cs) / s, m / 1024 }'
awk -v fu="$FU" -v fs="$FS" -v f="$FF_FRAMES" 'BEGIN {
  printf "ffmpeg -threads 1: %.2f s CPU for %d frames of one dumped stream\n", fu + fs, f }'
awk -v p="$PACED_CPU" -v f="$PACED_FRAMES" -v n="$STREAMS" -v cu="$CU" -v cs="$CS" -v d="$DECODED" 'BEGIN {
  printf "ffmpeg -threads 1 -re, %d at once: %.2f s CPU for %d frames = %.3f ms per frame; client / paced ffmpeg %.2f\n",
    n, p, f, 1000 * p / f, (1000 * (cu + cs) / d) / (1000 * p / f) }'

# ---- 64 sub streams -------------------------------------------------------------------------
start_sim --generate 4x16 --devtype 0
warm_up --sub
timed "$WORK/sub.time" "${CLI_AT[@]}" \
  live --all --sub --seconds "$RUN_SECONDS" --decode --surface "$SURFACE64" >"$WORK/sub.txt"
stop_sim
SUB=$(tail -1 "$WORK/sub.txt")
SUB_DECODED=$(echo "$SUB" | field decoded)
SUB_ERRORS=$(echo "$SUB" | field errors)
SUB_STREAMS=$(echo "$SUB" | field streaming)
read -r SU SS SM <"$WORK/sub.time"
awk -v su="$SU" -v ss="$SS" -v sm="$SM" -v d="$SUB_DECODED" -v e="$SUB_ERRORS" -v n="$SUB_STREAMS" \
  -v s="$RUN_SECONDS" -v surf="$SURFACE64" 'BEGIN {
  printf "64 sub streams into %s: %d streaming, %.1f frames/s decoded (%d errors), %.2f s CPU = %.1f %% of one core, %.3f ms CPU per frame, peak RSS %.1f MiB = %.2f MiB per stream\n",
    surf, n, d / s, e, su + ss, 100 * (su + ss) / s, 1000 * (su + ss) / d, sm / 1024, sm / 1024 / 64 }'

awk -v cu="$CU" -v cs="$CS" -v d="$DECODED" -v fu="$FU" -v fs="$FS" -v f="$FF_FRAMES" -v e="$RECEIVED" 'BEGIN {
  a = 1000 * (cu + cs) / d; b = 1000 * (fu + fs) / f
  printf "decode: client %.3f ms CPU per frame, ffmpeg %.3f ms CPU per frame, ratio %.2f, frames %d/%d\n", a, b, a / b, d, e }'
