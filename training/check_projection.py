#!/usr/bin/python3
"""Measures the embedded projection through the library: LFW-style verification on the test
pairs that train_projection.py held out, each face's template made by the library (the
normalised crop cut with the teacher's eyes, then the recognition object's template, serialised
as the extraction exports serialise it: `vela_lbp_features --templates`) and each pair scored by
VELA_CompareFaces (through the Python package). Run after rebuilding the library with the new
models/lbp_projection.bin; reads the pairs and face list that train_projection.py left in work/.

With --extract the library does everything itself: each test photo is enlarged (see
--enlarge), the extraction export (VELA_ExtractTemplateEx, raw pixels) locates the face and its
eyes, cuts the crop and makes the template, and VELA_CompareFaces scores the pairs. A photo
without a template makes each of its pairs a wrong answer; the accuracy on the pairs whose two
photos both gave a template is reported as well.

  /usr/bin/python3 training/check_projection.py [--tool EXE] [--library LIBVELA] [--work DIR]
  /usr/bin/python3 training/check_projection.py --extract [--enlarge side|eyes] [--library LIBVELA]
"""
import argparse
import hashlib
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
# Shorter side the eye and mouth searches were trained at (photos enlarged to it, never reduced).
SHORT_SIDE = 480


def enlargement(image, eyes, key, how):
    """The factor a test photo is enlarged by before extraction. "side": to a shorter side of
    480 px (the photos the eye searches learned from); "eyes": eyes 80-120 px apart (a fixed
    draw per photo), photos whose eyes are 75 px apart or more as they are (the photos the
    face verifier and the learned checks learned from; uses the given eyes, for the size only)."""
    if how == "side":
        return max(1.0, SHORT_SIDE / min(image.shape[:2]))
    d = float(np.hypot(eyes[2] - eyes[0], eyes[3] - eyes[1]))
    if d >= 75:
        return 1.0
    seed = int.from_bytes(hashlib.sha256(("scale/" + key).encode()).digest()[:8], "big") >> 1
    return float(np.random.default_rng(seed).uniform(80, 120) / max(d, 1.0))


def fold_accuracy_failing(scores, same, fold, made):
    """fold_accuracy where a pair without two templates (made False) is a wrong answer; each
    fold's threshold is the best on the other folds' pairs that have both templates."""
    accs = []
    for k in np.unique(fold):
        train = (fold != k) & made
        t, _ = tp.best_threshold(scores[train], same[train])
        test = fold == k
        right = made[test] & ((scores[test] >= t) == (same[test] == 1))
        accs.append(np.mean(right))
    return float(np.mean(accs)), float(np.std(accs)), accs


def extract_check(vela, pairs, faces, used, row_of, how, work):
    """Templates made by the extraction export from the enlarged photos; scores and the figures."""
    import cv2

    templates, scales = [], []
    for n, k in enumerate(used):
        fields = faces[k].split(",")
        image = cv2.imread(fields[0], cv2.IMREAD_COLOR)
        f = enlargement(image, [float(v) for v in fields[1:5]], os.path.basename(fields[0]), how)
        if f != 1.0:
            image = cv2.resize(image, None, fx=f, fy=f, interpolation=cv2.INTER_LINEAR)
        scales.append(f)
        try:
            templates.append(vela.extract_template(image)["template"])
        except vela.VelaError:
            templates.append(None)
        if (n + 1) % 200 == 0:
            print("  %d / %d photos" % (n + 1, len(used)), flush=True)
    made_face = np.array([t is not None for t in templates])
    made = np.array([made_face[row_of[i]] and made_face[row_of[j]] for i, j in pairs[:, :2]])
    scores = np.array([vela.compare(templates[row_of[i]], templates[row_of[j]]) if ok else np.nan
                       for (i, j), ok in zip(pairs[:, :2], made)])
    same, fold = pairs[:, 2], pairs[:, 3]
    every = fold_accuracy_failing(scores, same, fold, made)
    both = tp.fold_accuracy(scores[made], same[made], fold[made])
    result = {
        "enlarge": how, "scale_range": [min(scales), max(scales)],
        "photos": len(used), "photos_failed": int((~made_face).sum()),
        "pairs": len(pairs), "pairs_failed": int((~made).sum()),
        "matched_pairs_failed": int((~made & (same == 1)).sum()),
        "accuracy_failed_wrong": every[:2], "accuracy_both_made": both[:2], "pairs_both_made": int(made.sum()),
    }
    print("photos %d, extraction failed %d (%.1f %%), enlarged x%.2f-x%.2f" % (
        len(used), result["photos_failed"], 100.0 * result["photos_failed"] / len(used), min(scales), max(scales)))
    print("pairs %d, with a failed photo %d (%d matched)" % (len(pairs), result["pairs_failed"],
                                                             result["matched_pairs_failed"]))
    print("extraction + VELA_CompareFaces, failed pairs wrong: %.4f +- %.4f" % every[:2])
    print("extraction + VELA_CompareFaces, %d pairs with both templates: %.4f +- %.4f" % (
        result["pairs_both_made"], both[0], both[1]))
    # The same pairs with the templates cut at the given eyes (the plain check's file), if there.
    given = os.path.join(work, "check_templates.bin")
    if os.path.exists(given) and os.path.getsize(given) == len(used) * TEMPLATE_BYTES:
        raw = np.fromfile(given, dtype=np.uint8).reshape(-1, TEMPLATE_BYTES)
        ok = made & np.array([raw[row_of[i]].any() and raw[row_of[j]].any() for i, j in pairs[:, :2]])
        eyes = np.array([vela.compare(bytes(raw[row_of[i]]), bytes(raw[row_of[j]])) for i, j in pairs[ok, :2]])
        result["given_eyes_same_pairs"] = tp.fold_accuracy(eyes, same[ok], fold[ok])[:2]
        print("given eyes' templates on those pairs: %.4f +- %.4f" % tuple(result["given_eyes_same_pairs"]))
    with open(os.path.join(work, "projection_extract_check_%s.json" % how), "w") as f:
        json.dump(result, f, indent=1)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", default=os.path.join(REPO, "build", "training", "tools", "vela_lbp_features", "vela_lbp_features"))
    ap.add_argument("--library", default=os.path.join(REPO, "build", "libvela.so"))
    ap.add_argument("--work", default=WORK, help="where train_projection.py left its pairs and faces")
    ap.add_argument("--extract", action="store_true", help="templates from the extraction export")
    ap.add_argument("--enlarge", choices=("side", "eyes"), default="side", help="with --extract")
    args = ap.parse_args()
    os.environ["VELA_LIBRARY"] = args.library
    sys.path.insert(0, os.path.join(REPO, "python"))
    import vela

    work = args.work
    pairs = np.load(os.path.join(work, "projection_test_pairs.npy"))
    faces = open(os.path.join(work, "projection_test_paths.txt")).read().splitlines()
    used = sorted(set(pairs[:, 0]) | set(pairs[:, 1]))
    row_of = {k: r for r, k in enumerate(used)}
    if args.extract:
        return extract_check(vela, pairs, faces, used, row_of, args.enlarge, work)
    list_file = os.path.join(work, "check_faces.csv")
    with open(list_file, "w") as f:
        f.write("path,left_x,left_y,right_x,right_y\n")
        f.writelines(faces[k] + "\n" for k in used)
    out = os.path.join(work, "check_templates.bin")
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
    hist = os.path.join(work, "projection_hist.f32")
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
    with open(os.path.join(work, "projection_library_check.json"), "w") as f:
        json.dump({"accuracy": [mean, sd], "pairs": len(pairs), "max_score_difference": agreement}, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())
