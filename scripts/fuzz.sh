#!/usr/bin/env bash
# scripts/fuzz.sh NAME [SECONDS] — builds fuzz/fuzz_NAME.cpp with clang's libFuzzer and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: scripts/fuzz.sh NAME [SECONDS]}
secs=${2:-60}
bash scripts/deps.sh >/dev/null
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVANE_FUZZ=ON -DMORVANE_BUILD_TESTS=OFF -DMORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "fuzz_${name}"
corpus="$dir/corpus/$name"
mkdir -p "$corpus"
seeds="fuzz/corpus/$name"
args=("$corpus")
[ -d "$seeds" ] && args+=("$seeds")
"$dir/fuzz/fuzz_${name}" -max_total_time="$secs" -rss_limit_mb=2048 -print_final_stats=1 "${args[@]}"
