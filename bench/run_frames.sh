#!/usr/bin/env bash
# Frame extractor against memcpy; the last line is the summary.
source "$(dirname "$0")/lib.sh"
bench_need_built "$BUILD_DIR/bench/bench_frames"
"$BUILD_DIR/bench/bench_frames" "$@"
