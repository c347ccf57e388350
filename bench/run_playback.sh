#!/usr/bin/env bash
# Decoding cost of recorded playback: 16 cameras played for RUN_SECONDS (default 30) on one
# time line through morvane-cli play --decode (recorded streams paced by the server, the
# channel streams, the decoder back-end, 480x270 off-screen surfaces), against 16 paced
# `ffmpeg -threads 1 -re` decoding the same cameras' recordings (downloaded raw from the same
# start) at once: the same cache-cold work. Flat-out ffmpeg on one warm stream is printed for
# information. CPU time is user + system of each process (/usr/bin/time).
# Last line:
#   playback: client <a> ms CPU per frame, paced ffmpeg <b> ms CPU per frame, ratio <a/b>, frames <decoded>/<expected>
source "$(dirname "$0")/lib.sh"
RUN_SECONDS=${RUN_SECONDS:-30}
bench_need_built "$SIM" "$CLI"
TIME=/usr/bin/time
bench_need_tools ffmpeg "$TIME" python3
export MORVANE_HOME="$WORK" MORVANE_PASSWORD=888888
timed() {
  local out=$1
  shift
  "$TIME" -f "%U %S %M" -o "$out" "$@"
}
CONTROL=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
start_sim --generate 1x16 --devtype 0 --control "$CONTROL"
control() { python3 -c 'import socket,sys; s=socket.create_connection(("127.0.0.1",int(sys.argv[1]))); s.sendall((sys.argv[2]+"\n").encode()); print(s.recv(100).decode().strip())' "$CONTROL" "$1"; }
for _ in $(seq 1 50); do control "download-speed max" >/dev/null 2>&1 && break; sleep 0.1; done
IDS=$("${CLI_AT[@]}" tree 2>/dev/null | grep -o '[0-9a-f]\{32\}[0-9]\{6\}' | sort -u | head -16 | paste -sd,)
[ -n "$IDS" ] || bench_fail "no camera in the tree"
FROM=$(date -d "-3 hours" '+%F %H:05:00')
# unmeasured: the simulator encodes each camera's clip on first use
"${CLI_AT[@]}" play "$IDS" --from "$FROM" --seconds 3 >/dev/null 2>&1 || true
timed "$WORK/client.time" "${CLI_AT[@]}" play "$IDS" --from "$FROM" --seconds "$RUN_SECONDS" --decode >"$WORK/client.txt"
LINE=$(tail -1 "$WORK/client.txt")
WINDOWS=$(echo "$LINE" | sed -n 's/^played \([0-9]*\) windows.*/\1/p')
DECODED=$(echo "$LINE" | sed -n 's/.* \([0-9]*\) decoded.*/\1/p')
[ -n "$DECODED" ] && [ "$DECODED" -gt 0 ] || { cat "$WORK/client.txt" >&2; bench_fail "the client run failed"; }
EXPECTED=$((WINDOWS * 25 * RUN_SECONDS))
# the same recordings as files, from the start each window played
END=$(date -d "$FROM $RUN_SECONDS seconds" '+%F %H:%M:%S')
i=0
for id in ${IDS//,/ }; do
  "${CLI_AT[@]}" download "$id" --from "$FROM" --to "$END" --out "$WORK/ref-$i" >/dev/null 2>&1 || true
  i=$((i + 1))
done
stop_sim
PIDS=()
n=0
for f in "$WORK"/ref-*/*.H264; do
  [ -f "$f" ] || continue
  timed "$WORK/paced$n.time" ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -re -f h264 -i "$f" -f null - &
  PIDS+=($!)
  n=$((n + 1))
done
[ "$n" -gt 0 ] || bench_fail "no reference recordings"
wait "${PIDS[@]}"
PACED_CPU=$(cat "$WORK"/paced*.time | awk '{ s += $1 + $2 } END { print s }')
PACED_FRAMES=0
for f in "$WORK"/ref-*/*.H264; do
  c=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$f")
  PACED_FRAMES=$((PACED_FRAMES + c))
done
ONE=$(ls "$WORK"/ref-*/*.H264 | head -1)
timed "$WORK/flat.time" ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -f h264 -i "$ONE" -f null -
read -r FU FS _ <"$WORK/flat.time"
ONE_FRAMES=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$ONE")
read -r CU CS CM <"$WORK/client.time"
awk -v fu="$FU" -v fs="$FS" -v f="$ONE_FRAMES" 'BEGIN { printf "flat-out ffmpeg -threads 1 on one warm stream: %.3f ms CPU per frame (information)\n", 1000 * (fu + fs) / f }'
awk -v cu="$CU" -v cs="$CS" -v m="$CM" -v w="$WINDOWS" -v s="$RUN_SECONDS" 'BEGIN {
  printf "client: %d windows, %.2f s CPU = %.1f %% of one core, peak RSS %.1f MiB\n", w, cu + cs, 100 * (cu + cs) / s, m / 1024 }'
awk -v cu="$CU" -v cs="$CS" -v d="$DECODED" -v p="$PACED_CPU" -v pf="$PACED_FRAMES" -v e="$EXPECTED" 'BEGIN {
  a = 1000 * (cu + cs) / d; b = 1000 * p / pf
  printf "playback: client %.3f ms CPU per frame, paced ffmpeg %.3f ms CPU per frame, ratio %.2f, frames %d/%d\n", a, b, a / b, d, e }'
