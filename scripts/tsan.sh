#!/usr/bin/env bash
# Builds the library and the thread stress tests with ThreadSanitizer and runs them (label
# "tsan"); a reported data race fails the run.
#   BUILD=build-tsan JOBS=2 bash scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-tsan}
JOBS=${JOBS:-2}
FLAGS="-O1 -g -DNDEBUG"
start=$(date +%s)
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELA_TSAN=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$FLAGS" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$FLAGS" >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target vela_stress_tests
built=$(date +%s)
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/reliability/tsan.supp}
ctest --test-dir "$BUILD" --output-on-failure -L tsan
echo "thread sanitizer stage: build $((built - start)) s, tests $(($(date +%s) - built)) s"
