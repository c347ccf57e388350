#!/usr/bin/env bash
# The live-state window under a storm of state notices, on a private Xvfb screen against the
# simulated platform (--generate 100x16: 1,600 cameras): the program logged in and on its state
# page (MORVANE_PAGE=state) reports each 10,000 applied notices (MORVANE_MONITOR_EXPECT) and its
# UI thread's longest stall (MORVANE_UI_STATS=1). The platform sends "burst 10000 10000" (10,000
# notices paced over one second), then "burst 10000" (as fast as they go). The reference in the
# same run: morvane-cli rawwatch, a plain socket on its own link that only counts the same
# 10,000 frames, started before the paced burst.
# Last line: monitor: 10000 notices applied in <ms> ms, receive-only <ms> ms, ratio <x>,
#   stall <ms> ms, burst <ms> ms
# (times from the burst's first send; ratio and the largest stall_max of the paced run; burst:
# applied time of the unpaced one; targets ratio at most 1.2, stall under 50 ms, burst under
# 1000 ms).
source "$(dirname "$0")/lib.sh"
n=10000
bench_need_built "$SIM" "$GUI" "$CLI"
bench_need_tools Xvfb python3

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$WORK/display" \
  >"$WORK/xvfb.log" 2>&1 &
bench_track $!
for _ in $(seq 1 150); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || bench_fail "Xvfb did not start"
export DISPLAY=":$(tr -d '\n' <"$WORK/display")"
unset XAUTHORITY WAYLAND_DISPLAY QT_QPA_PLATFORM

ctl_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
start_sim --generate 100x16 --control "$ctl_port"
# control LINE: one control command, its answer line
control() {
  python3 - "$ctl_port" "$1" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=120)
s.sendall((sys.argv[2] + "\n").encode())
buf = b""
while not buf.endswith(b"\n"):
    d = s.recv(4096)
    if not d: break
    buf += d
print(buf.decode().strip())
PY
}

home="$WORK/home"
mkdir -p "$home" "$WORK/run"
chmod 700 "$WORK/run"
printf '[ClientLogin]\nname=888888\nserverip=127.0.0.1\nserverport=%s\n' "$SIM_PORT" >"$home/Client.ini"
MORVANE_HOME="$home" XDG_RUNTIME_DIR="$WORK/run" MORVANE_AUTOLOGIN=1 MORVANE_PASSWORD=888888 \
  MORVANE_PAGE=state MORVANE_MONITOR_EXPECT=$n MORVANE_UI_STATS=1 \
  "$GUI" >"$WORK/gui.log" 2>&1 &
gui_pid=$!
bench_track "$gui_pid"
# the tree is complete once the cells were asked for; then the state window exists
end=$((SECONDS + 120))
until control stats | grep -q 'cellRequests=[1-9]'; do
  kill -0 "$gui_pid" 2>/dev/null || { cat "$WORK/gui.log" >&2; bench_fail "the program ended"; }
  [ $SECONDS -lt $end ] || bench_fail "the tree never loaded"
  sleep 0.5
done
sleep 5

# reports_at K: epoch ms of the program's "monitor: K reports applied at" line (waits)
reports_at() {
  local end=$((SECONDS + 120)) t
  while [ $SECONDS -lt $end ]; do
    t=$(sed -n "s/^monitor: $1 reports applied at \([0-9]*\)$/\1/p" "$WORK/gui.log" | head -1)
    [ -n "$t" ] && { echo "$t"; return 0; }
    sleep 0.2
  done
  bench_fail "the program never applied $1 reports ($(grep -c '^monitor:' "$WORK/gui.log") lines)"
}

# ---- paced: 10,000 in one second, with the receive-only reference listening ----------------
MORVANE_HOME="$WORK/clihome" MORVANE_PASSWORD=888888 \
  "${CLI_AT[@]}" rawwatch --count $n --seconds 120 >"$WORK/raw.out" 2>"$WORK/raw.err" &
raw_pid=$!
bench_track "$raw_pid"
end=$((SECONDS + 60))
until grep -q 'rawwatch: ready' "$WORK/raw.err"; do
  [ $SECONDS -lt $end ] || bench_fail "rawwatch never logged in ($(cat "$WORK/raw.err"))"
  sleep 0.1
done
stats_from=$(grep -ac 'uistats:' "$home/clientLog.txt" 2>/dev/null || echo 0)
first1=$(control "burst $n $n" | sed -n 's/^burst: [0-9]* sent, first \([0-9]*\)$/\1/p')
[ -n "$first1" ] || bench_fail "the burst was refused"
wait "$raw_pid" || bench_fail "rawwatch: $(cat "$WORK/raw.out")"
raw_last=$(sed -n 's/^rawwatch: [0-9]* frames, last \([0-9]*\)$/\1/p' "$WORK/raw.out")
applied1=$(reports_at $n)
sleep 2
stall=$(tail -n +"$((stats_from + 1))" "$home/clientLog.txt" | grep -a 'uistats:' |
  sed -n 's/.*stall_max \([0-9.]*\).*/\1/p' | sort -g | tail -1)

# ---- unpaced -----------------------------------------------------------------------------------
first2=$(control "burst $n" | sed -n 's/^burst: [0-9]* sent, first \([0-9]*\)$/\1/p')
applied2=$(reports_at $((2 * n)))
bench_stop "$gui_pid"

applied_ms=$((applied1 - first1))
raw_ms=$((raw_last - first1))
burst_ms=$((applied2 - first2))
ratio=$(awk -v a="$applied_ms" -v b="$raw_ms" 'BEGIN{ if (b > 0) printf "%.2f", a/b; else print "n/a" }')
echo "paced: first send $first1, receive-only last $raw_last, program applied $applied1"
echo "unpaced: first send $first2, program applied $applied2"
echo "monitor: $n notices applied in $applied_ms ms, receive-only $raw_ms ms, ratio $ratio, stall ${stall:-n/a} ms, burst $burst_ms ms"
