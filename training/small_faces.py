#!/usr/bin/python3
"""How small a face the analysis still handles, and whether enlarging it first helps.

Scales FRL neutral portraits (the pupils marked in their .tem files) so that the eyes are N px
apart, analyses each (the library locates the face) as it is and enlarged to 120 px between the
eyes (cubic), and counts per N: a face found, eyes and mouth located (featureNotFound clear),
and both located eyes within 0.10 of the eye distance of the marked pupils.

    /usr/bin/python3 training/small_faces.py [--library build/libvela.so] [--count 20]
"""
import argparse
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from vela_train import geometry, paths  # noqa: E402

SIZES = (40, 50, 60, 70, 80, 90, 100, 120)
ENLARGED_EYE_DISTANCE = 120.0


def outcome(vela, image, pupils, scale_back):
    """(found, located, eyes within 0.10) of one analysis; pupils in the analysed image's pixels."""
    try:
        record = vela.analyse(image)
    except vela.NoFaceError:
        return False, False, False
    eyes = sorted([(record["eyeBX"] / scale_back, record["eyeBY"] / scale_back),
                   (record["eyeAX"] / scale_back, record["eyeAY"] / scale_back)])
    truth = sorted(pupils)
    distance = math.dist(*truth)
    worst = max(math.dist(a, b) for a, b in zip(eyes, truth)) / distance
    return True, not record["featureNotFound"], worst <= 0.10


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default=os.path.join(paths.REPO, "build", "libvela.so"))
    parser.add_argument("--count", type=int, default=20)
    args = parser.parse_args()
    os.environ.setdefault("VELA_LIBRARY", args.library)
    sys.path.insert(0, os.path.join(paths.REPO, "python"))
    import cv2
    import vela

    folder = os.path.join(paths.default_data_dir(), "frl_london_set", "neutral_front")
    names = sorted(n for n in os.listdir(folder) if n.endswith(".jpg"))[:args.count]
    print("| eyes apart (px) | face found | eyes and mouth located | eyes within 0.10 | "
          "enlarged first: found | located | within 0.10 |")
    print("|---|---|---|---|---|---|---|")
    for size in SIZES:
        plain, enlarged = [0, 0, 0], [0, 0, 0]
        for name in names:
            image = cv2.imread(os.path.join(folder, name))
            points = geometry.read_tem(os.path.join(folder, name[:-4] + ".tem"))
            scale = size / math.dist(points[0], points[1])
            small = cv2.resize(image, None, fx=scale, fy=scale, interpolation=cv2.INTER_AREA)
            pupils = [(points[0][0] * scale, points[0][1] * scale), (points[1][0] * scale, points[1][1] * scale)]
            for i, v in enumerate(outcome(vela, small, pupils, 1.0)):
                plain[i] += v
            factor = max(1.0, ENLARGED_EYE_DISTANCE / size)
            big = cv2.resize(small, None, fx=factor, fy=factor, interpolation=cv2.INTER_CUBIC)
            for i, v in enumerate(outcome(vela, big, pupils, factor)):
                enlarged[i] += v
        n = len(names)
        cells = [f"{100 * v / n:.0f} %" for v in plain + enlarged]
        print(f"| {size} | " + " | ".join(cells) + " |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
