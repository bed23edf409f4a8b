#!/usr/bin/env bash
# The main job: builds the library, runs a plain C program against it, and analyses a real
# portrait — the public-domain astronaut photograph that python3-skimage ships, enlarged twice so
# that its face passes the 160-pixel minimum of face detection — printing the result record field
# by field. The library finds the face and the eyes itself; extra arguments go to vela_analyse
# (four numbers give the eye centres instead).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD" -j"${JOBS:-2}" --target vela vela_c_smoke vela_analyse
"$BUILD/vela_c_smoke"

PHOTO="$BUILD/astronaut_x2.png"
/usr/bin/python3 - "$PHOTO" <<'PY'
import sys
import numpy as np
from skimage import data, io, transform
image = transform.rescale(data.astronaut(), 2, order=3, channel_axis=2)
io.imsave(sys.argv[1], (np.clip(image, 0, 1) * 255).round().astype(np.uint8), check_contrast=False)
PY
"$BUILD/vela_analyse" "$PHOTO" "$@"
