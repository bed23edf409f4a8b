#!/usr/bin/env bash
# The main job: builds the library and runs a plain C program against it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD" -j"${JOBS:-2}" --target vela vela_c_smoke
"$BUILD/vela_c_smoke"
