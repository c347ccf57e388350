#!/usr/bin/env bash
# Decoding cost per frame through the H.264 back-end against plain libavcodec; the last line is
# the summary (ratio, ms/frame, resident memory per stream). Arguments: [streams] [frames].
set -euo pipefail
exe="${BUILD_DIR:?BUILD_DIR must name a release build}/bench/bench_decode"
exec "$exe" "$@"
