#!/usr/bin/env bash
# scripts/run.sh [--xvfb] — installs what is needed, builds, starts the simulated platform on
# 127.0.0.1:16688 with its demo site and then the desktop client, whose login dialog comes up
# filled in (user 888888, that server). The simulator prints the demo password; it is never
# written to a file. The simulator stops when the client exits.
#   --xvfb   run the client on a virtual screen (xvfb-run) when there is no display
#   --wall   serve the TV-wall site (sim/sites/wall.ini) with its sample "DLPSource.ini"
# BUILD_DIR (default: build) is the build folder used.
set -euo pipefail
cd "$(dirname "$0")/.."

use_xvfb=0
use_wall=0
for arg in "$@"; do
  case "$arg" in
    --xvfb) use_xvfb=1 ;;
    --wall) use_wall=1 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run: unknown option '$arg' (only --xvfb, --wall)" >&2; exit 2 ;;
  esac
done

if [ -z "${DISPLAY:-}" ] && [ "$use_xvfb" -eq 0 ]; then
  echo "run: no display (DISPLAY is not set); start it from a desktop session, or pass --xvfb" \
       "to run the client on a virtual screen" >&2
  exit 1
fi

BUILD_DIR=${BUILD_DIR:-build}
bash scripts/deps.sh
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target morvane morvane-platform-sim
sim="$BUILD_DIR/sim/morvane-platform-sim"
client="$BUILD_DIR/src/app/morvane"
if [ ! -x "$sim" ] || [ ! -x "$client" ]; then
  echo "run: the simulated platform or the desktop client did not build" >&2
  exit 1
fi

# The client's own folder: settings, database and log stay out of the source tree.
home="$PWD/$BUILD_DIR/demo-home"
mkdir -p "$home"
ini="$home/Client.ini"
# Pre-fill the login dialog: the ClientLogin keys are replaced, every other setting is kept.
tmp_ini=$(mktemp)
if [ -f "$ini" ]; then
  awk '
       /^\[/ { skip = (tolower($0) ~ /^\[clientlogin\][ \t\r]*$/) }
       !skip' "$ini" >"$tmp_ini"
fi
# The demo offers every layout up to 64 windows unless the operator chose otherwise.
if ! grep -qi '^\[client\][[:space:]]*$' "$tmp_ini"; then printf '[Client]\nndiv=64\n' >>"$tmp_ini"; fi
printf '[ClientLogin]\nname=888888\nserverip=127.0.0.1\nserverport=16688\n' >>"$tmp_ini"
mv "$tmp_ini" "$ini"

if (exec 3<>/dev/tcp/127.0.0.1/16688) 2>/dev/null; then
  echo "run: 127.0.0.1:16688 is already in use (another simulator or server?); stop it first" >&2
  exit 1
fi

sim_log="$BUILD_DIR/demo-sim.log"
site_args=()
if [ "$use_wall" -eq 1 ]; then
  site_args=(--site sim/sites/wall.ini)
  cp sim/sites/DLPSource.ini "$home/DLPSource.ini"
fi
"$sim" --listen 127.0.0.1:16688 --no-stdin "${site_args[@]}" >"$sim_log" 2>&1 &
sim_pid=$!
stop_sim() {
  if kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_sim EXIT
trap 'exit 130' INT TERM

# Wait until it listens (the first start encodes the cameras' pictures).
for _ in $(seq 1 100); do
  grep -q "listening on" "$sim_log" 2>/dev/null && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "run: the simulated platform did not start:" >&2
    cat "$sim_log" >&2
    exit 1
  fi
  sleep 0.1
done
cat "$sim_log"
echo "run: log in as user 888888 with the password 888888 (the simulator's demo user)"

export MORVANE_HOME="$home"
rc=0
if [ "$use_xvfb" -eq 1 ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24" "$client" || rc=$?
else
  "$client" || rc=$?
fi
exit "$rc"
