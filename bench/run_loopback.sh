#!/usr/bin/env bash
# One media connection on loopback against a plain recv loop; the last line is the summary.
source "$(dirname "$0")/lib.sh"
bench_need_built "$BUILD_DIR/bench/bench_loopback"
"$BUILD_DIR/bench/bench_loopback" "$@"
