#!/usr/bin/env bash
# The desktop program kept open: 64 live windows on sub streams of the simulated platform, on a
# private Xvfb screen, for SOAK_MINUTES (default 20) after SOAK_WARMUP_MINUTES (default 3) of
# warm-up. Its resident size, threads and descriptors are sampled every SOAK_SAMPLE_SECONDS
# (default 30); the resident size's growth is the least-squares slope over the samples after
# the warm-up. Last line:
#   soak: 64 windows, rss slope <MiB/h> MiB/h, threads <a>-><b>, fds <a>-><b>
# (target: under 5 MiB/h, threads and descriptors unchanged).
source "$(dirname "$0")/lib.sh"
warmup=$(( ${SOAK_WARMUP_MINUTES:-3} * 60 ))
span=$(( ${SOAK_MINUTES:-20} * 60 ))
every=${SOAK_SAMPLE_SECONDS:-30}
bench_need_built "$SIM" "$GUI"
bench_need_tools Xvfb

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$WORK/display" \
  >"$WORK/xvfb.log" 2>&1 &
bench_track $!
for _ in $(seq 1 150); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || bench_fail "Xvfb did not start"
export DISPLAY=":$(tr -d '\n' <"$WORK/display")"
unset XAUTHORITY WAYLAND_DISPLAY QT_QPA_PLATFORM

start_sim --generate 1x64
home="$WORK/home"
mkdir -p "$home" "$WORK/run"
chmod 700 "$WORK/run"
printf '[ClientLogin]\nname=888888\nserverip=127.0.0.1\nserverport=%s\n' "$SIM_PORT" >"$home/Client.ini"
MORVANE_HOME="$home" XDG_RUNTIME_DIR="$WORK/run" MORVANE_AUTOLOGIN=1 MORVANE_PASSWORD=888888 \
  MORVANE_LAYOUT=64 MORVANE_STREAM=sub MORVANE_OPEN="all:64" "$GUI" >"$WORK/gui.log" 2>&1 &
gui=$!
bench_track "$gui"

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$gui/status"; }
threads() { awk '/^Threads:/ { print $2 }' "/proc/$gui/status"; }
fds() { ls "/proc/$gui/fd" | wc -l; }
alive() { kill -0 "$gui" 2>/dev/null || bench_fail "the program ended ($(tail -1 "$WORK/gui.log"))"; }

sleep "$warmup"
alive
t0=$SECONDS
th0=$(threads)
fd0=$(fds)
: >"$WORK/samples"
while [ $((SECONDS - t0)) -le "$span" ]; do
  alive
  echo "$((SECONDS - t0)) $(rss_kib)" >>"$WORK/samples"
  echo "t=$((SECONDS - t0)) s rss $(( $(rss_kib) / 1024 )) MiB threads $(threads) fds $(fds)"
  sleep "$every"
done
th1=$(threads)
fd1=$(fds)
slope=$(awk '{ n++; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2 }
  END { d = n * sxx - sx * sx; if (n < 2 || d == 0) { print "n/a"; exit }
        printf "%.1f", (n * sxy - sx * sy) / d * 3600 / 1024 }' "$WORK/samples")
echo "soak: 64 windows, rss slope ${slope} MiB/h, threads ${th0}->${th1}, fds ${fd0}->${fd1}"
