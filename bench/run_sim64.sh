#!/usr/bin/env bash
# Serves 64 live streams from one simulated-platform process and reports its CPU use.
# BUILD_DIR: a Release build with the sim and the bench programs (default build-release).
# STREAMS (64) and SECONDS_RUN (20) may be set in the environment; the port is any free one.
source "$(dirname "$0")/lib.sh"
STREAMS=${STREAMS:-64}
SECONDS_RUN=${SECONDS_RUN:-20}
CLIENT="$BUILD_DIR/bench/bench_sim64"
bench_need_built "$SIM" "$CLIENT"

# 4 devices x 16 channels: 64 distinct cameras, every main stream encoded at start
start_sim --generate 4x16
echo "simulated platform pid $SIM_PID, $STREAMS live streams for $SECONDS_RUN s"
"$CLIENT" "$SIM_PORT" "$SIM_PID" "$STREAMS" "$SECONDS_RUN"
