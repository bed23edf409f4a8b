#!/usr/bin/env bash
# Builds the benchmarks in their own build folder (-DVELA_BUILD_BENCH=ON, no tests) and runs the
# export benchmark; arguments go to vela_export_bench (see bench/README.md). The machine's load
# is printed before and after: the figures mean little without it. CI does not run this.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-bench}
JOBS=${JOBS:-2}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELA_BUILD_BENCH=ON -DVELA_BUILD_TESTS=OFF -DVELA_BUILD_TOOLS=OFF
cmake --build "$BUILD" -j"$JOBS" --target vela_export_bench vela_nn_bench
echo "uptime: $(uptime)"
"$BUILD/bench/vela_export_bench" --benchmark_min_time=0.2 --benchmark_color=false "$@"
echo "uptime: $(uptime)"
