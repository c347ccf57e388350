#!/usr/bin/env bash
# Installs, builds and starts the client against the bundled simulated platform.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
if [ ! -x build/sim/morvane-platform-sim ] || [ ! -x build/src/app/morvane ]; then
  echo "run: the simulated platform and the desktop client are not built yet" >&2
  exit 1
fi
build/sim/morvane-platform-sim --listen 127.0.0.1:16688 &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true' EXIT
sleep 1
build/src/app/morvane
