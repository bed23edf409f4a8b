#!/usr/bin/env bash
# Runs the export loop under valgrind --leak-check=full and fails on any definitely or
# indirectly lost block (OpenCV's process-wide allocations stay reachable and are not counted).
#   tools/leakcheck/run.sh [ROUNDS]      (writes build/leakcheck.log)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
ROUNDS=${1:-3}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"${JOBS:-2}" --target vela_export_loop
LOG="$PWD/$BUILD/leakcheck.log"
cd "$BUILD"
status=0
valgrind --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
  --error-exitcode=3 --num-callers=30 --log-file="$LOG" ./vela_export_loop "$ROUNDS" || status=$?
grep -E "ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|still reachable" "$LOG"
exit $status
