#!/usr/bin/env bash
# Builds every fuzz target with libFuzzer (clang, ASan + UBSan) and passes each its seed corpus
# once (-runs=0), so a target that no longer builds or crashes on a seed fails the run. Without
# clang there is nothing more to do here: the ordinary build (scripts/test.sh) already builds
# every target with the plain seed-replaying driver and its tests replay the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null; then
  echo "clang not installed: fuzz targets built and replayed by the test stage (plain driver)"
  exit 0
fi
BUILD=${BUILD:-build-fuzz}
TARGETS=($(bash fuzz/run.sh list))
# ccache, when installed, keeps rebuilds of the instrumented library short (CCACHE_BASEDIR lets
# several checkouts share its entries).
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DVELA_BUILD_FUZZ=ON -DVELA_BUILD_TESTS=OFF -DVELA_BUILD_TOOLS=OFF >/dev/null
cmake --build "$BUILD" -j"${JOBS:-2}" --target "${TARGETS[@]}"
[ -d "$BUILD/seeds" ] || /usr/bin/python3 fuzz/make_seeds.py "$BUILD/seeds"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=2048}
for target in "${TARGETS[@]}"; do
  "$BUILD/fuzz/$target" -runs=0 "$BUILD/seeds/$target"
done
