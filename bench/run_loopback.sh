#!/usr/bin/env bash
# One media connection on loopback against a plain recv loop; the last line is the summary.
set -euo pipefail
exec "${BUILD_DIR:?}/bench/bench_loopback" "$@"
