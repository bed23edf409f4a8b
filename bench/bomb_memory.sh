#!/usr/bin/env bash
# Peak memory and time of refusing decompression bombs, in the library and in `vela analyse`.
#   bench/bomb_memory.sh [BUILD]     BUILD defaults to build-bench (configured with VELA_BUILD_BENCH=ON)
# Makes two PNG files in $BUILD/bombs: a real one (30000 x 30000 black pixels, about 2.6 MB of
# compressed data) and a bare header declaring the same size, then runs vela_bomb_memory and
# `vela analyse` on each under /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-bench}
mkdir -p "$BUILD/bombs"
/usr/bin/python3 - "$BUILD/bombs" <<'PY'
import os, struct, sys, zlib
out = sys.argv[1]
def chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))
def header(width, height):
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
real = os.path.join(out, "bomb_30000.png")
if not os.path.exists(real):
    compressor, row = zlib.compressobj(9), b"\0" * (1 + 3 * 30000)
    data = b"".join(compressor.compress(row) for _ in range(30000)) + compressor.flush()
    with open(real, "wb") as f:
        f.write(header(30000, 30000) + chunk(b"IDAT", data) + chunk(b"IEND", b""))
with open(os.path.join(out, "header_30000.png"), "wb") as f:
    f.write(header(30000, 30000) + chunk(b"IEND", b""))
PY
for bomb in "$BUILD/bombs/bomb_30000.png" "$BUILD/bombs/header_30000.png"; do
  echo "== $bomb ($(stat -c %s "$bomb") bytes)"
  /usr/bin/time -f "vela_bomb_memory: %M kB peak, %e s" "$BUILD/bench/vela_bomb_memory" "$bomb"
  /usr/bin/time -f "vela analyse: %M kB peak, %e s" "$BUILD/vela" analyse "$bomb" || true
done
