#!/usr/bin/python3
"""Makes a folder of sample photographs for `vela batch` from the shared photograph collection.

The photographs are copied at run time and never committed. Small photographs are enlarged so
that their faces reach the size the analysis looks for (160 pixels and more). Two broken files
are added, so that a batch shows how unreadable files are reported.

usage: make_sample_folder.py OUT_DIR [--count 50] [--data DIR]
"""
import argparse
import glob
import os
import sys

import cv2

# (pattern under the data folder, share of the photographs, enlargement); the last one fills up.
SOURCES = [
    ("frl_london_set/lisa/*.jpg", 0.08, 1.0),
    ("caltech_faces_1999_subset/faces/*.jpg", 0.20, 2.0),
    ("frl_london_set/smiling_front/*.jpg", 0.30, 1.0),
    ("frl_london_set/neutral_front/*.jpg", 0.42, 1.0),
]


def default_data_dir():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.environ.get("VELA_SHARED_DATA") or os.path.normpath(os.path.join(here, "..", "..", "..", "shared", "data"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir")
    parser.add_argument("--count", type=int, default=50)
    parser.add_argument("--data", default=default_data_dir())
    args = parser.parse_args()
    if not os.path.isdir(args.data):
        print(f"shared photograph collection not found at {args.data}", file=sys.stderr)
        return 2
    os.makedirs(args.out_dir, exist_ok=True)
    written = 0
    for index, (pattern, share, scale) in enumerate(SOURCES):
        files = sorted(glob.glob(os.path.join(args.data, pattern)))
        want = args.count - written if index == len(SOURCES) - 1 else round(args.count * share)
        step = max(1, len(files) // max(1, want))
        for path in files[::step][:want]:
            image = cv2.imread(path, cv2.IMREAD_COLOR)
            if image is None:
                continue
            if scale != 1.0:
                image = cv2.resize(image, None, fx=scale, fy=scale, interpolation=cv2.INTER_CUBIC)
            name = os.path.basename(os.path.dirname(path)) + "_" + os.path.splitext(os.path.basename(path))[0] + ".jpg"
            cv2.imwrite(os.path.join(args.out_dir, name), image, [cv2.IMWRITE_JPEG_QUALITY, 92])
            written += 1
    # Two files that are not photographs.
    with open(os.path.join(args.out_dir, "zz_notes.jpg"), "w") as f:
        f.write("not a photograph\n")
    with open(os.path.join(args.out_dir, "zz_truncated.jpg"), "wb") as f:
        ok, data = cv2.imencode(".jpg", image)
        f.write(data.tobytes()[:200])
    print(f"{written} photographs and 2 broken files in {args.out_dir}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
