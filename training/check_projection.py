#!/usr/bin/python3
"""Measures the embedded projection through the library: LFW-style verification on the test
pairs that train_projection.py held out, each face's template made by the library (the
normalised crop cut with the teacher's eyes, then the recognition object's template, serialised
as the extraction exports serialise it: `vela_lbp_features --templates`) and each pair scored by
VELA_CompareFaces (through the Python package). Run after rebuilding the library with the new
models/lbp_projection.bin; reads the pairs and face list that train_projection.py left in work/.

  /usr/bin/python3 training/check_projection.py [--tool EXE] [--library LIBVELA]
"""
import argparse
import json
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
WORK = os.path.join(HERE, "work")
sys.path.insert(0, HERE)
import train_projection as tp  # noqa: E402

TEMPLATE_BYTES = 521


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", default=os.path.join(REPO, "build", "vela_lbp_features"))
    ap.add_argument("--library", default=os.path.join(REPO, "build", "libvela.so"))
    args = ap.parse_args()
    os.environ["VELA_LIBRARY"] = args.library
    sys.path.insert(0, os.path.join(REPO, "python"))
    import vela

    pairs = np.load(os.path.join(WORK, "projection_test_pairs.npy"))
    faces = open(os.path.join(WORK, "projection_test_paths.txt")).read().splitlines()
    used = sorted(set(pairs[:, 0]) | set(pairs[:, 1]))
    row_of = {k: r for r, k in enumerate(used)}
    list_file = os.path.join(WORK, "check_faces.csv")
    with open(list_file, "w") as f:
        f.write("path,left_x,left_y,right_x,right_y\n")
        f.writelines(faces[k] + "\n" for k in used)
    out = os.path.join(WORK, "check_templates.bin")
    subprocess.run([args.tool, "--templates", list_file, out], check=True)
    raw = np.fromfile(out, dtype=np.uint8).reshape(-1, TEMPLATE_BYTES)
    templates = [bytes(r) for r in raw]

    # A face the tool could not cut has a row of zeros: its pairs are dropped and counted.
    cut = raw.any(axis=1)
    kept = np.array([cut[row_of[i]] and cut[row_of[j]] for i, j in pairs[:, :2]], dtype=bool)
    if not kept.all():
        print("pairs dropped (a face without a crop): %d" % (~kept).sum())
    pairs = pairs[kept]
    scores = np.array([vela.compare(templates[row_of[i]], templates[row_of[j]]) for i, j in pairs[:, :2]])
    mean, sd, _ = tp.fold_accuracy(scores, pairs[:, 2], pairs[:, 3])
    # The same pairs scored by the trainer's own projection of the cached histograms.
    hist = os.path.join(WORK, "projection_hist.f32")
    agreement = None
    if os.path.exists(hist):
        H = np.memmap(hist, dtype="<f4", mode="r").reshape(-1, tp.IN_DIM)
        model = np.fromfile(os.path.join(REPO, "models", "lbp_projection.bin"), dtype="<f4")
        W = model[:tp.OUT_DIM * tp.IN_DIM].reshape(tp.OUT_DIM, tp.IN_DIM)
        b = model[tp.OUT_DIM * tp.IN_DIM:]
        T = tp.project(W, b, np.asarray(H[used], dtype=np.float64))
        ours = tp.similarity(T[[row_of[i] for i in pairs[:, 0]]], T[[row_of[j] for j in pairs[:, 1]]])
        agreement = float(np.max(np.abs(ours - scores)))
    print("library templates + VELA_CompareFaces: %.4f +- %.4f on %d pairs" % (mean, sd, len(pairs)))
    if agreement is not None:
        print("largest difference from the trainer's scores: %.2e" % agreement)
    with open(os.path.join(WORK, "projection_library_check.json"), "w") as f:
        json.dump({"accuracy": [mean, sd], "pairs": len(pairs), "max_score_difference": agreement}, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())
