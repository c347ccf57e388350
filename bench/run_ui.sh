#!/usr/bin/env bash
# The desktop program's live grid under load, on a private Xvfb screen against the simulated
# platform: 16 live windows of a 16-channel encoder for UI_BENCH_SECONDS (default 30), then the
# headless client decoding the same 16 streams into surfaces of a tile's size, then 64 windows
# on sub streams. The program logs in and opens the cameras through its environment switches
# (MORVANE_AUTOLOGIN, MORVANE_LAYOUT, MORVANE_STREAM, MORVANE_OPEN) and reports its own counters
# (MORVANE_UI_STATS): one "uistats:" line per period in clientLog.txt with the pictures painted
# per second and window, the p95 time from a picture's delivery to its paint and the UI
# thread's longest stall. It is closed with its exit button, and the time it takes is shown.
# While the 16 windows play, the platform refuses every connection for 10 s (a restart): the
# recovery is the time from its listener's return until all 16 streams send again.
# With 64 windows the program also times, on request (MORVANE_UI_PROBE), a layout change to 16
# windows and back and a 64-window scene recall, each until the windows concerned paint.
# Last line: ui: painted <fps> fps/window, latency p95 <ms> ms (receipt <ms> ms), stall <ms> ms,
# cpu ratio <ui/cli>, exit16 <s> s, exit64 <s> s, recall64 <s> s, layout64 <s> s, recovery <s> s
# (targets: 25 fps, under 10 ms, under 50 ms, ratio at most 1.2, exits, recall and layout at most
# 2 s, recovery at most 3 s). UI_BENCH_SHOTS=DIR keeps a screen capture of each grid as it is measured.
source "$(dirname "$0")/lib.sh"
measure=${UI_BENCH_SECONDS:-30}
# The 16-window grid takes sub streams, as the layout chooses; UI_BENCH_STREAM=main compares on
# the main streams instead (both programs take the same).
stream16=${UI_BENCH_STREAM:-sub}
case "$stream16" in main|sub) ;; *) echo "$BENCH: UI_BENCH_STREAM is main or sub" >&2; exit 2 ;; esac
period=5
bench_need_built "$SIM" "$GUI" "$CLI"
bench_need_tools Xvfb xdotool
tck=$(getconf CLK_TCK)

# The screen: Xvfb picks a free display and writes its number to descriptor 3.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$WORK/display" \
  >"$WORK/xvfb.log" 2>&1 &
bench_track $!
for _ in $(seq 1 150); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || bench_fail "Xvfb did not start"
export DISPLAY=":$(tr -d '\n' <"$WORK/display")"
unset XAUTHORITY WAYLAND_DISPLAY QT_QPA_PLATFORM

cpu_ticks() {  # utime + stime of a process, in clock ticks
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

# start_gui LAYOUT STREAM: the program logged in to the simulator with LAYOUT windows on the
# STREAM (main|sub) streams of the first LAYOUT cameras; waits until LAYOUT windows stream.
# Sets gui_pid, home.
start_gui() {
  home="$WORK/home-$1"
  mkdir -p "$home" "$WORK/run-$1"
  chmod 700 "$WORK/run-$1"
  printf '[ClientLogin]\nname=888888\nserverip=127.0.0.1\nserverport=%s\n' "$SIM_PORT" \
    >"$home/Client.ini"
  MORVANE_HOME="$home" XDG_RUNTIME_DIR="$WORK/run-$1" MORVANE_AUTOLOGIN=1 MORVANE_PASSWORD=888888 \
    MORVANE_LAYOUT="$1" MORVANE_STREAM="$2" MORVANE_OPEN="all:$1" MORVANE_UI_STATS=$period \
    MORVANE_UI_PROBE=1 \
    "$GUI" >"$WORK/gui-$1.log" 2>&1 &
  gui_pid=$!
  bench_track "$gui_pid"
  local end=$((SECONDS + 90))
  while [ $SECONDS -lt $end ]; do
    kill -0 "$gui_pid" 2>/dev/null || { echo "$BENCH: the program ended" >&2; cat "$WORK/gui-$1.log" >&2; exit 1; }
    [ "$(live_windows)" -ge "$1" ] && return 0
    sleep 1
  done
  bench_fail "$1 windows never streamed (last: $(grep -a 'uistats:' "$home/clientLog.txt" | tail -1))"
}

# live_windows: windows with a stream, from the program's last stats line (0 when none).
live_windows() {
  grep -a 'uistats:' "$home/clientLog.txt" 2>/dev/null | tail -1 |
    sed -n 's/.*uistats: windows \([0-9]*\).*/\1/p' | grep . || echo 0
}

# stats_summary FROM-LINE: mean painted fps, max p95 latency, max stall and max p95
# receipt-to-paint of the stats lines after line FROM-LINE of the log ("n/a" when the program
# wrote none). A line reads
#   uistats: windows <k> painted <fps> fps latency_p95 <ms> stall_max <ms> receipt_p95 <ms>
stats_summary() {
  tail -n +"$(($1 + 1))" "$home/clientLog.txt" 2>/dev/null | { grep -a 'uistats:' || true; } | awk '
    { for (i = 1; i < NF; i++) v[$i] = $(i + 1)
      n++; fps += v["painted"]
      if (v["latency_p95"] + 0 > lat) lat = v["latency_p95"] + 0
      if (v["stall_max"] + 0 > stall) stall = v["stall_max"] + 0
      if (v["receipt_p95"] + 0 > rec) rec = v["receipt_p95"] + 0 }
    END { if (n) printf "%.1f %.0f %.0f %.0f\n", fps / n, lat, stall, rec; else print "n/a n/a n/a n/a" }'
}

# shot NAME: a screen capture into UI_BENCH_SHOTS when set (to look at what was measured).
shot() {
  [ -n "${UI_BENCH_SHOTS:-}" ] || return 0
  mkdir -p "$UI_BENCH_SHOTS"
  import -window root "$UI_BENCH_SHOTS/$1.png" 2>/dev/null || true
}

log_lines() { wc -l <"$home/clientLog.txt" 2>/dev/null || echo 0; }

# measure_gui: CPU seconds per second of the program over the measured span; sets gui_cpu and
# gui_stats.
measure_gui() {
  sleep 3
  local from t0 t1
  from=$(log_lines)
  t0=$(cpu_ticks "$gui_pid")
  sleep "$measure"
  t1=$(cpu_ticks "$gui_pid")
  gui_cpu=$(awk -v a="$t0" -v b="$t1" -v t="$tck" -v s="$measure" 'BEGIN{printf "%.3f", (b-a)/t/s}')
  gui_stats=$(stats_summary "$from")
}

# exit_gui: the exit button; sets exit_s, the seconds from its click until the process was gone.
# The pointer is moved there first without --sync: this xdotool's --sync waits its whole retry
# budget (15 s) when the pointer is already where it is sent, as it is after the first run's own
# exit click on a screen that is kept between runs.
exit_gui() {
  local t0 end
  xdotool mousemove 1874 28
  sleep 0.2
  t0=$(date +%s.%N)
  xdotool click 1
  end=$((SECONDS + 90))
  while kill -0 "$gui_pid" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
  exit_s=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN{printf "%.1f", b-a}')
  kill -0 "$gui_pid" 2>/dev/null && exit_s="over 90"
  bench_stop "$gui_pid"
}

# probe_gui: the program's own timed grid changes (SIGUSR1 with MORVANE_UI_PROBE=1): a layout
# change to 16 windows and back, then a recall of the cameras in reversed windows, each until
# the windows concerned paint. Sets layout_s (the longer change) and recall_s, in seconds.
probe_gui() {
  local from end lines
  from=$(log_lines)
  kill -USR1 "$gui_pid"
  end=$((SECONDS + 75))
  while [ $SECONDS -lt $end ]; do
    lines=$(tail -n +"$((from + 1))" "$home/clientLog.txt" | { grep -a 'uiprobe:' || true; } | tr -d '\r')
    [ "$(grep -c 'uiprobe: recall' <<<"$lines")" -ge 1 ] && break
    sleep 0.2
  done
  echo "$lines" | sed 's/^.*uiprobe: /probe: /'
  figure() {  # the seconds of the lines matching $1, the largest; "over 20" for a timeout
    { grep -a "uiprobe: $1" <<<"$lines" || true; } | awk '
      / timeout / { t = 1 } / ms$/ { v = $(NF - 1) / 1000; if (v > m) m = v }
      END { if (t) print "over 20"; else if (NR) printf "%.2f\n", m; else print "n/a" }'
  }
  layout_s=$(figure layout)
  recall_s=$(figure recall)
}

# ctl COMMAND: one command on the simulator's control port; its answer on stdout.
ctl() {
  exec 5<>"/dev/tcp/127.0.0.1/$CTL_PORT"
  printf '%s\n' "$1" >&5
  timeout 0.3 cat <&5 || true
  exec 5>&-
}
sim_stat() { ctl stats | sed -n "s/^$1=//p" | tr -d '\r'; }

# recovery: refuse 10 s, then the seconds from the listener's return until 16 streams send.
measure_recovery() {
  ctl "refuse 10" >/dev/null
  local back t1
  back=$(awk -v t="$(date +%s.%N)" 'BEGIN{printf "%.3f", t + 10}')
  sleep 10
  local end=$((SECONDS + 120))
  while [ $SECONDS -lt $end ]; do
    [ "$(sim_stat activeStreams)" = 16 ] && break
    sleep 0.1
  done
  t1=$(date +%s.%N)
  recovery=$(awk -v a="$back" -v b="$t1" 'BEGIN{printf "%.1f", b - a}')
  [ "$(sim_stat activeStreams)" = 16 ] || recovery="over 120"
}

# ---- 16 windows --------------------------------------------------------------------------
CTL_PORT=$((20000 + RANDOM % 30000))  # the simulator's control port
start_sim --generate 1x16 --control "$CTL_PORT"
start_gui 16 "$stream16"
shot grid-16
measure_gui
cpu16=$gui_cpu
read -r fps16 lat16 stall16 rec16 <<<"$gui_stats"
measure_recovery
echo "recovery: 16 windows streaming again ${recovery} s after the platform listened again"
exit_gui
exit16=$exit_s
echo "16 windows ($stream16 streams): program cpu ${cpu16} s/s, painted ${fps16} fps/window, latency p95 ${lat16} ms," \
  "receipt p95 ${rec16} ms, stall ${stall16} ms, exit ${exit_s} s"

# The headless client: the same 16 streams, decoded into surfaces of a tile's size.
sub_flag=()
[ "$stream16" = sub ] && sub_flag=(--sub)
MORVANE_HOME="$WORK/clihome" MORVANE_PASSWORD=888888 \
  "${CLI_AT[@]}" live --all "${sub_flag[@]}" --decode \
  --surface 414x228 --seconds $((measure + 8)) >"$WORK/cli.log" 2>&1 &
cli_pid=$!
bench_track "$cli_pid"
sleep 4
c0=$(cpu_ticks "$cli_pid")
sleep "$measure"
c1=$(cpu_ticks "$cli_pid" 2>/dev/null || echo "$c0")
cli_cpu=$(awk -v a="$c0" -v b="$c1" -v t="$tck" -v s="$measure" 'BEGIN{printf "%.3f", (b-a)/t/s}')
wait "$cli_pid" || echo "$BENCH: morvane-cli live ended with $? ($(tail -1 "$WORK/cli.log"))" >&2
echo "headless client: cpu ${cli_cpu} s/s; $(grep -a '^cameras ' "$WORK/cli.log" | tail -1 || true)"
stop_sim

# ---- 64 windows on sub streams -------------------------------------------------------------
start_sim --generate 1x64
start_gui 64 sub
shot grid-64
measure_gui
read -r fps64 lat64 stall64 rec64 <<<"$gui_stats"
probe_gui
layout64=$layout_s
recall64=$recall_s
exit_gui
exit64=$exit_s
stop_sim
echo "64 windows: program cpu ${gui_cpu} s/s, painted ${fps64} fps/window, latency p95 ${lat64} ms," \
  "receipt p95 ${rec64} ms, stall ${stall64} ms, exit ${exit_s} s"

ratio=$(awk -v a="$cpu16" -v b="$cli_cpu" 'BEGIN{ if (b > 0) printf "%.2f", a/b; else print "n/a" }')
echo "ui: painted ${fps16} fps/window, latency p95 ${lat16} ms (receipt ${rec16} ms), stall ${stall16} ms, cpu ratio ${ratio}," \
  "exit16 ${exit16} s, exit64 ${exit64} s, recall64 ${recall64} s, layout64 ${layout64} s, recovery ${recovery} s"
