#!/usr/bin/env bash
# Decoding cost of recorded playback: 16 cameras played for RUN_SECONDS (default 30) on one
# time line through morvane-cli play --decode (recorded streams paced by the server, the
# channel streams, the decoder back-end, 480x270 off-screen surfaces), against 16 paced
# `ffmpeg -threads 1 -re` decoding the same cameras' recordings (downloaded raw from the same
# start) at once: the same cache-cold work. Flat-out ffmpeg on one warm stream is printed for
# information. CPU time is user + system of each process (/usr/bin/time). Then the desktop
# program on a private Xvfb screen plays the same 16 cameras from the same start on its
# 16-window playback page (MORVANE_PLAY_RANGE, MORVANE_PLAY_OPEN=all:16) and reports its painted
# pictures per second and window over RUN_SECONDS (MORVANE_UI_STATS, measured on the playback
# grid while the page is on show); "n/a" without Xvfb or the program.
# Before the last line: painted <fps> fps/window (<k> windows streaming, 16-window playback page)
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

# The 16-window playback page of the desktop program, from the same start.
PAINTED=n/a
PAINT_WINDOWS=0
if command -v Xvfb >/dev/null && [ -x "$GUI" ]; then
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$WORK/display" \
    >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  bench_track "$XVFB_PID"
  for _ in $(seq 1 150); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  [ -s "$WORK/display" ] || bench_fail "Xvfb did not start"
  gui_home="$WORK/home-gui"
  mkdir -p "$gui_home" "$WORK/run-gui"
  chmod 700 "$WORK/run-gui"
  printf '[Client]\nndiv=64\n[ClientLogin]\nname=888888\nserverip=127.0.0.1\nserverport=%s\n' "$SIM_PORT" \
    >"$gui_home/Client.ini"
  PLAY_TO=$(date -d "$FROM 1 hour" '+%F %H:%M:%S')
  DISPLAY=":$(tr -d '\n' <"$WORK/display")" MORVANE_HOME="$gui_home" XDG_RUNTIME_DIR="$WORK/run-gui" \
    MORVANE_AUTOLOGIN=1 MORVANE_PLAY_RANGE="$FROM,$PLAY_TO" MORVANE_PLAY_OPEN=all:16 MORVANE_UI_STATS=5 \
    MORVANE_QUIT_AFTER=$((RUN_SECONDS + 120)) \
    env -u XAUTHORITY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$GUI" >"$WORK/gui.log" 2>&1 &
  GUI_PID=$!
  bench_track "$GUI_PID"
  stats_windows() {
    grep -a 'uistats:' "$gui_home/clientLog.txt" 2>/dev/null | tail -1 |
      sed -n 's/.*uistats: windows \([0-9]*\).*/\1/p' | grep . || echo 0
  }
  # until every window streams, or (cameras without a recording at the start stay dark) the
  # count has not grown for 15 s
  end=$((SECONDS + 90))
  seen=0
  since=$SECONDS
  while [ $SECONDS -lt $end ]; do
    kill -0 "$GUI_PID" 2>/dev/null || { cat "$WORK/gui.log" >&2; bench_fail "the program ended"; }
    k=$(stats_windows)
    [ "$k" -ge "$WINDOWS" ] && break
    if [ "$k" -gt "$seen" ]; then
      seen=$k
      since=$SECONDS
    fi
    [ "$seen" -gt 0 ] && [ $((SECONDS - since)) -ge 15 ] && break
    sleep 1
  done
  # the period running when the windows were all seen is left out
  sleep 5
  from_line=$(wc -l <"$gui_home/clientLog.txt")
  sleep "$RUN_SECONDS"
  read -r PAINTED PAINT_WINDOWS < <(tail -n +"$((from_line + 1))" "$gui_home/clientLog.txt" |
    { grep -a 'uistats:' || true; } | awk '
      { for (i = 1; i < NF; i++) v[$i] = $(i + 1); n++; fps += v["painted"]; if (v["windows"] > k) k = v["windows"] }
      END { if (n) printf "%.1f %d\n", fps / n, k; else print "n/a 0" }')
  bench_stop "$GUI_PID"
  bench_stop "$XVFB_PID"
fi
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
echo "painted $PAINTED fps/window ($PAINT_WINDOWS windows streaming, 16-window playback page)"
awk -v cu="$CU" -v cs="$CS" -v d="$DECODED" -v p="$PACED_CPU" -v pf="$PACED_FRAMES" -v e="$EXPECTED" 'BEGIN {
  a = 1000 * (cu + cs) / d; b = 1000 * p / pf
  printf "playback: client %.3f ms CPU per frame, paced ffmpeg %.3f ms CPU per frame, ratio %.2f, frames %d/%d\n", a, b, a / b, d, e }'
