#!/bin/sh
# Builds the door in Release and runs the download benchmark:
#   benchmarks/run_grab_bench.sh [messages] [runs]
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZELK_BENCHMARKS=ON -DZELK_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target zelk grab_bench >/dev/null
exec build-bench/grab_bench "$@"
