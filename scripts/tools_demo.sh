#!/usr/bin/env bash
# The tools around the library, end to end: `vela analyse --json` and `--annotate` on the
# astronaut portrait (enlarged twice so that the face passes the 160-pixel minimum), `vela batch`
# over 50 photographs of the shared collection with an HTML report, and the Python package.
# Everything it writes goes to $OUT (default build/tools_demo).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
OUT=${OUT:-$BUILD/tools_demo}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"${JOBS:-2}" --target vela vela_tool >/dev/null
mkdir -p "$OUT"
VELA="$BUILD/vela"
"$VELA" help

PHOTO="$OUT/astronaut_x2.png"
/usr/bin/python3 - "$PHOTO" <<'PY'
import sys
import cv2
image = cv2.imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv2.IMREAD_COLOR)
cv2.imwrite(sys.argv[1], cv2.resize(image, None, fx=2, fy=2, interpolation=cv2.INTER_CUBIC))
PY

if "$VELA" help analyse >/dev/null 2>&1; then
  echo "== vela analyse --json (the library locates the face)"
  if ! "$VELA" analyse "$PHOTO" --json --annotate "$OUT/astronaut_annotated.png"; then
    echo "== the library cannot locate this face yet; the eye centres marked by hand instead"
    "$VELA" analyse "$PHOTO" --eyes 403,201,493,206 --json --annotate "$OUT/astronaut_annotated.png"
  fi
  echo "annotated image: $OUT/astronaut_annotated.png"
fi

DATA=${VELA_SHARED_DATA:-../shared/data}
if "$VELA" help batch >/dev/null 2>&1 && [ -d "$DATA" ]; then
  echo "== vela batch over 50 photographs"
  rm -rf "$OUT/photos"
  /usr/bin/python3 tools/vela/make_sample_folder.py "$OUT/photos" --count 50 --data "$DATA"
  "$VELA" batch "$OUT/photos" --jsonl "$OUT/photos.jsonl" --report "$OUT/photos.html"
  echo "$(wc -l < "$OUT/photos.jsonl") JSON lines"
fi

echo "== Python"
VELA_LIBRARY="$BUILD/libvela.so" PYTHONPATH=python /usr/bin/python3 - "$PHOTO" <<'PY'
import sys
import cv2
import vela
photo = cv2.imread(sys.argv[1])
print("library:", vela.library_path())
try:
    record = vela.analyse(photo)
except vela.VelaError as error:
    print(f"analyse without eyes: {error}; with the eyes marked by hand:")
    record = vela.analyse(photo, eyes=((403, 201), (493, 206)))
print({k: record[k] for k in ("faceCount", "eyeAX", "eyeAY", "eyeBX", "eyeBY", "backgroundBad", "textureScore")})
try:
    a = vela.extract_template(photo)["template"]
    b = vela.extract_template(cv2.flip(photo, 1))["template"]
    print("similarity of the portrait and its mirror image:", vela.compare(a, b))
except (vela.Unavailable, vela.VelaError) as error:
    print("templates:", error)
PY
