#!/usr/bin/env bash
# Frame extractor against memcpy; the last line is the summary.
set -euo pipefail
exec "${BUILD_DIR:?}/bench/bench_frames" "$@"
