#!/usr/bin/python3
"""Trains the recognition projection W (128 x 11564) and bias b of models/lbp_projection.bin.

Data: identity-labelled faces of LFW (the people of the pairs.txt folds and the rest of the
training people), ORL and Yale. Each face is cut to the library's 128 x 128 crop with the eye
centres of the landmark teacher (mean of the six points of each eye) and described by the
library's own uniform-LBP spatial histogram (training/tools/vela_lbp_features); every face also trains
as its mirror image. The projection is PCA, then LDA in the PCA space; the sizes, the
regularisation and the output scaling are chosen on validation people disjoint from the fitting
people, then the chosen recipe is fitted on all training people.

Evaluation: LFW-style verification on the official pairs of the last two pairs.txt folds, whose
people are never used in training, split into 10 folds with the threshold chosen on the other
nine; baseline: plain chi-square between the uniform-LBP histograms on the same pairs.
training/check_projection.py scores the same pairs through the library once it embeds the file.

  /usr/bin/python3 training/train_projection.py [--teacher CSV] [--data DIR] [--tool EXE]
"""
import argparse
import csv
import json
import os
import re
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
WORK = os.path.join(HERE, "work")
IN_DIM, OUT_DIM = 11564, 128
GRID, BINS = 14, 59  # the library's histogram: 14 x 14 cells of 59 labels
SEED = 7


def identity_of(key):
    """The person a teacher row shows, or None for datasets without identities used here."""
    m = re.match(r"lfw/lfw\.tgz#lfw/([^/]+)/", key)
    if m:
        return "lfw:" + m.group(1)
    m = re.match(r"orl_faces/orl_faces/(s\d+)/", key)
    if m:
        return "orl:" + m.group(1)
    m = re.match(r"yalefaces/.*?(subject\d+)\.", key)
    if m:
        return "yale:" + m.group(1)
    return None


def read_faces(teacher_csv):
    """One entry per face: path, identity, eyes (left, right), and whether the teacher found it."""
    faces = []
    lfw_eyes = []
    with open(teacher_csv, newline="") as f:
        for r in csv.DictReader(f):
            who = identity_of(r["key"])
            if who is None or not r["key"].endswith("#0"):
                continue
            ok = r["status"] == "ok"
            eyes = None
            if ok:
                eyes = [float(r[k]) for k in ("eye_left_x", "eye_left_y", "eye_right_x", "eye_right_y")]
                if who.startswith("lfw:"):
                    lfw_eyes.append(eyes)
            faces.append({"path": r["path"], "who": who, "eyes": eyes})
    # LFW images are centred on a detected face: where the teacher found no face, the median eye
    # positions of the others stand in.
    median = list(np.median(np.array(lfw_eyes), axis=0))
    kept = []
    for face in faces:
        if face["eyes"] is None:
            if not face["who"].startswith("lfw:"):
                continue
            face["eyes"] = median
            face["median_eyes"] = True
        kept.append(face)
    return kept


def histograms(faces, tool, cache):
    """The library's LBP histograms of the faces (cached by list content)."""
    listing = "path,left_x,left_y,right_x,right_y\n" + "".join(
        "%s,%.3f,%.3f,%.3f,%.3f\n" % ((f["path"],) + tuple(f["eyes"])) for f in faces)
    list_file = cache + ".list.csv"
    if os.path.exists(list_file) and os.path.exists(cache) and open(list_file).read() == listing:
        return np.fromfile(cache, dtype="<f4").reshape(-1, IN_DIM)
    with open(list_file + ".new", "w") as f:
        f.write(listing)
    subprocess.run([tool, list_file + ".new", cache], check=True)
    os.replace(list_file + ".new", list_file)
    return np.fromfile(cache, dtype="<f4").reshape(-1, IN_DIM)


def read_pairs(pairs_txt, by_image):
    """The folds of pairs.txt as lists of (face i, face j, same); pairs with a face the tool
    could not cut are dropped."""
    with open(pairs_txt) as f:
        n_folds, per = map(int, f.readline().split())
        lines = [l.split() for l in f if l.strip()]
    folds = []
    for k in range(n_folds):
        pairs, dropped = [], 0
        for p in lines[k * 2 * per:(k + 1) * 2 * per]:
            a = "%s_%04d.jpg" % (p[0], int(p[1]))
            b = "%s_%04d.jpg" % ((p[0], int(p[2])) if len(p) == 3 else (p[2], int(p[3])))
            if a in by_image and b in by_image:
                pairs.append((by_image[a], by_image[b], int(len(p) == 3)))
            else:
                dropped += 1
        folds.append((pairs, dropped))
    return folds


def similarity(a, b):
    """The library's template similarity of unit vectors: 1 - sqrt((1 - min(a.b, 1)) / 2)."""
    dot = np.minimum(np.sum(a * b, axis=1), 1.0)
    return 1.0 - np.sqrt((1.0 - dot) / 2.0)


def chi_square(a, b):
    s = a + b
    d = (a - b) ** 2
    return np.sum(np.divide(d, s, out=np.zeros_like(d), where=s > 0), axis=1)


def best_threshold(scores, same):
    """The threshold (score >= t means same) with the best accuracy on these pairs."""
    order = np.argsort(scores)
    s, y = scores[order], same[order]
    # Accuracy when everything from position i on is called "same".
    ones_after = np.concatenate([np.cumsum(y[::-1])[::-1], [0]])
    zeros_before = np.concatenate([[0], np.cumsum(1 - y)])
    acc = (ones_after + zeros_before) / len(y)
    i = int(np.argmax(acc))
    t = s[i] if i < len(s) else s[-1] + 1
    if 0 < i < len(s):
        t = (s[i - 1] + s[i]) / 2
    return t, acc[i]


def fold_accuracy(scores, same, fold):
    """Mean and standard deviation over folds, each judged with the other folds' threshold."""
    accs = []
    for k in np.unique(fold):
        t, _ = best_threshold(scores[fold != k], same[fold != k])
        test = fold == k
        accs.append(np.mean((scores[test] >= t) == (same[test] == 1)))
    return float(np.mean(accs)), float(np.std(accs)), accs


def mirror_permutation():
    """Index map m with h[m] = the histogram of the mirrored crop, for histograms of the library's
    14 x 14 cells x 59 uniform-LBP labels: cells swap left and right, and each label becomes the
    label of its code read in mirror order (bit k of a code is the neighbour k steps clockwise from
    east; a mirror swaps east and west, the two south and the two north diagonals). The library's
    crop is symmetric about its middle column up to one pixel (eye targets 37.5 and 90.5 of 128),
    so h[m] stands for the same face photographed in a mirror."""
    mirrored_bit = [4, 3, 2, 1, 0, 7, 6, 5]
    label, next_label = {}, 1
    for code in range(256):
        changes = sum(((code >> k) & 1) != ((code >> ((k + 1) & 7)) & 1) for k in range(8))
        if changes <= 2:
            label[code] = next_label
            next_label += 1
    bin_map = np.zeros(BINS, int)
    for code, l in label.items():
        bin_map[l] = label[sum(1 << mirrored_bit[k] for k in range(8) if (code >> k) & 1)]
    m = np.zeros(IN_DIM, int)
    for row in range(GRID):
        for col in range(GRID):
            cell, source = row * GRID + col, row * GRID + (GRID - 1 - col)
            m[cell * BINS:(cell + 1) * BINS] = source * BINS + bin_map
    return m


def fit(X, labels, recipes, max_dims, mirror=True):
    """PCA, then LDA in the PCA space, for each recipe (pca dims, within-class regularisation,
    whitened LDA output); one PCA of max_dims serves every recipe. With mirror, every face also
    trains as its mirror image (same person). Returns [(recipe, W (OUT x IN), b)]."""
    if mirror:
        X = np.vstack([X, X[:, mirror_permutation()]])
        labels = np.concatenate([labels, labels])
    mean = X.mean(axis=0)
    from sklearn.utils.extmath import randomized_svd
    _, _, Vt = randomized_svd((X - mean).astype(np.float32), n_components=max_dims, n_iter=4, random_state=SEED)
    V = Vt.T.astype(np.float64)  # IN x max_dims
    Z_all = (X - mean) @ V
    classes, inv = np.unique(labels, return_inverse=True)
    counts = np.bincount(inv).astype(float)
    fitted = []
    for recipe in recipes:
        d, reg, lda_whiten = recipe["pca"], recipe["reg"], recipe["lda_whiten"]
        Z = Z_all[:, :d]
        means = np.zeros((len(classes), d))
        np.add.at(means, inv, Z)
        means /= counts[:, None]
        W_in = Z - means[inv]
        Sw = W_in.T @ W_in / len(Z)
        Sb = (means * counts[:, None]).T @ means / len(Z)
        Sw += reg * np.trace(Sw) / len(Sw) * np.eye(len(Sw))
        # Generalised eigenproblem Sb v = l Sw v through Sw^-1/2.
        ew, ev = np.linalg.eigh(Sw)
        Sw_isqrt = ev @ np.diag(1 / np.sqrt(ew)) @ ev.T
        lw, lv = np.linalg.eigh(Sw_isqrt @ Sb @ Sw_isqrt)
        order = np.argsort(lw)[::-1][:OUT_DIM]
        L = Sw_isqrt @ lv[:, order]  # d x OUT: within-class whitened directions
        if not lda_whiten:
            # Scale each direction by its between/within ratio (keeps the discriminant weight).
            L = L * np.sqrt(np.maximum(lw[order], 0))[None, :]
        W = (V[:, :d] @ L).T  # OUT x IN
        b = -W @ mean
        fitted.append((recipe, W.astype(np.float32), b.astype(np.float32)))
    return fitted


def project(W, b, H):
    y = H @ W.T + b
    n = np.linalg.norm(y, axis=1, keepdims=True)
    return y / np.where(n > 0, n, 1)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--teacher", default=os.path.join(WORK, "teacher.csv"))
    ap.add_argument("--data", default=os.path.normpath(os.path.join(REPO, "..", "..", "shared", "data")))
    ap.add_argument("--tool", default=os.path.join(REPO, "build", "training", "tools", "vela_lbp_features", "vela_lbp_features"))
    ap.add_argument("--out", default=os.path.join(REPO, "models", "lbp_projection.bin"))
    ap.add_argument("--quick", action="store_true", help="only the first recipe, no search")
    args = ap.parse_args()
    os.makedirs(WORK, exist_ok=True)

    faces = read_faces(args.teacher)
    H = histograms(faces, args.tool, os.path.join(WORK, "projection_hist.f32"))
    valid = H.sum(axis=1) > 0
    who = np.array([f["who"] for f in faces])
    print("faces %d, cut %d, teacher eyes missing (median LFW eyes) %d" % (
        len(faces), valid.sum(), sum(1 for f in faces if f.get("median_eyes"))))

    # Test: the official pairs of the last two pairs.txt folds; none of their people is used in
    # training. Validation (recipe choice): the pairs of the fold before, its people left out of
    # the fit while choosing.
    by_image = {os.path.basename(f["path"]): k for k, f in enumerate(faces)}
    folds = read_pairs(os.path.join(args.data, "lfw", "pairs.txt"), by_image)
    n_folds = len(folds)
    test_folds, val_fold = folds[n_folds - 2:], folds[n_folds - 3]
    test_people = set(who[k] for fold in test_folds for pair in fold[0] for k in pair[:2])
    val_people = set(who[k] for pair in val_fold[0] for k in pair[:2]) - test_people
    counts = {}
    for w in who[valid]:
        counts[w] = counts.get(w, 0) + 1
    train_mask = valid & ~np.isin(who, list(test_people)) & np.array([counts.get(w, 0) >= 2 for w in who])
    train_people = sorted(set(who[train_mask]))
    fit_mask = train_mask & ~np.isin(who, list(val_people))
    val_pairs = np.array([pair + (0,) for pair in val_fold[0]])
    val_pairs[:, 3] = np.arange(len(val_pairs)) % 5
    print("training: %d faces of %d people; validation people %d; test people %d" % (
        train_mask.sum(), len(train_people), len(val_people), len(test_people)))

    recipes = [{"pca": d, "reg": reg, "lda_whiten": lw} for d in (600, 800, 1000) for reg in (1e-3, 1e-2)
               for lw in (True, False)]
    if args.quick:
        recipes = recipes[:1]
    results = []
    for recipe, W, b in fit(H[fit_mask], who[fit_mask], recipes, max(r["pca"] for r in recipes)):
        T = project(W, b, H)
        s = similarity(T[val_pairs[:, 0]], T[val_pairs[:, 1]])
        acc = fold_accuracy(s, val_pairs[:, 2], val_pairs[:, 3])[0]
        results.append(dict(recipe, val_accuracy=acc))
        print("  PCA %d, regularisation %g, LDA %s: validation %.4f" % (
            recipe["pca"], recipe["reg"], "whitened" if recipe["lda_whiten"] else "scaled", acc), flush=True)
    best = max(results, key=lambda r: r["val_accuracy"])
    print("chosen:", best)

    chosen = {k: best[k] for k in ("pca", "reg", "lda_whiten")}
    (_, W, b), = fit(H[train_mask], who[train_mask], [chosen], chosen["pca"])
    with open(args.out, "wb") as f:
        f.write(W.astype("<f4").tobytes())
        f.write(b.astype("<f4").tobytes())
    print("wrote", args.out, os.path.getsize(args.out), "bytes")

    # Ten folds over the test pairs (matched and mismatched spread evenly).
    test_pairs = np.array([pair + (0,) for fold in test_folds for pair in fold[0]])
    for same in (0, 1):
        rows = np.where(test_pairs[:, 2] == same)[0]
        test_pairs[rows, 3] = np.arange(len(rows)) % 10
    T = project(W, b, H)
    i, j, same, fold = test_pairs.T
    ours = fold_accuracy(similarity(T[i], T[j]), same, fold)
    base = fold_accuracy(-chi_square(H[i], H[j]), same, fold)
    print("test pairs: %d (%d matched) of %d people; dropped (face missing) %d" % (
        len(test_pairs), same.sum(), len(test_people), sum(f[1] for f in test_folds)))
    print("projected templates: %.4f +- %.4f" % ours[:2])
    print("uniform-LBP chi-square: %.4f +- %.4f" % base[:2])
    summary = {"recipes": results, "chosen": best, "test_accuracy": ours[:2], "chi_square_accuracy": base[:2],
               "fold_accuracy": ours[2], "train_faces": int(train_mask.sum()), "train_people": len(train_people),
               "test_pairs": len(test_pairs)}
    with open(os.path.join(WORK, "projection_summary.json"), "w") as f:
        json.dump(summary, f, indent=1, default=float)
    np.save(os.path.join(WORK, "projection_test_pairs.npy"), test_pairs)
    with open(os.path.join(WORK, "projection_test_paths.txt"), "w") as f:
        f.writelines("%s,%.3f,%.3f,%.3f,%.3f\n" % ((faces[k]["path"],) + tuple(faces[k]["eyes"]))
                     for k in range(len(faces)))


if __name__ == "__main__":
    sys.exit(main())
