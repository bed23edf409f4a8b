#!/usr/bin/python3
"""Trains the recognition projection W (128 x 11564) and bias b of models/lbp_projection.bin.

Data: identity-labelled faces of LFW (the people of the pairs.txt folds and the rest of the
training people), ORL and Yale. Each face is cut to the library's 128 x 128 crop with the eye
centres of the landmark teacher (mean of the six points of each eye) and described by the
library's own uniform-LBP spatial histogram (training/tools/vela_lbp_features). Every training
face also trains as its mirror image, as several more crops cut with its eyes jittered (the
placement errors of an eye finder), and optionally as the crop the library cuts with the eyes it
finds itself. The projection is PCA, then LDA in the PCA space; the sizes, the regularisation and
the output scaling are chosen by cross-validation over the training folds of pairs.txt (each
fold's people left out of the fit in turn, its pairs scored), then the chosen recipe is fitted
on all training people.

Evaluation: LFW-style verification on the official pairs of the last two pairs.txt folds, whose
people are never used in training, split into 10 folds with the threshold chosen on the other
nine; baseline: plain chi-square between the uniform-LBP histograms on the same pairs.
training/check_projection.py scores the same pairs through the library once it embeds the file.

  /usr/bin/python3 training/train_projection.py [--teacher CSV] [--data DIR] [--tool EXE]
        [--jitter SD] [--copies N] [--found 0|1]
"""
import argparse
import csv
import hashlib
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
# Extra training crops of every training face (chosen by cross-validation over the training people).
JITTER, COPIES, FOUND = 0.03, 12, 0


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


def histograms(faces, tool, cache, find=False):
    """The library's LBP histograms of the faces (cached by list content). With find, of the crops
    the library cuts with the face and eyes it finds itself (`vela_lbp_features --find`; a face
    it does not find gives a row of zeros)."""
    listing = "path,left_x,left_y,right_x,right_y\n" + "".join(
        "%s,%.3f,%.3f,%.3f,%.3f\n" % ((f["path"],) + tuple(f["eyes"])) for f in faces)
    list_file = cache + ".list.csv"
    if os.path.exists(list_file) and os.path.exists(cache) and open(list_file).read() == listing:
        return np.fromfile(cache, dtype="<f4").reshape(-1, IN_DIM)
    with open(list_file + ".new", "w") as f:
        f.write(listing)
    subprocess.run([tool] + (["--find"] if find else []) + [list_file + ".new", cache], check=True)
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


def input_weights(X, how):
    """Per-bin weights applied to the histograms before PCA (folded into W afterwards, so the
    library still projects the plain histogram). "plain": none. "root": 1 / sqrt(mean bin value),
    the first-order (linear) part of the square-root map around the mean histogram, which
    evens out the weight of rare and common LBP labels the way a chi-square or Hellinger
    distance does."""
    if how == "plain":
        return np.ones(X.shape[1])
    mean = X.mean(axis=0).astype(np.float64)
    return 1.0 / np.sqrt(mean + 1e-3 * mean.mean())


def pca_basis(X, weighting, max_dims):
    """The principal directions of the weighted histograms (and their mirror images): a dict with
    the bin weights, the mean and V (IN x max_dims). Unsupervised: no labels are read."""
    X = np.vstack([X, X[:, mirror_permutation()]])
    scale = input_weights(X, weighting).astype(np.float32)
    X *= scale
    mean = X.mean(axis=0)
    X -= mean
    from sklearn.utils.extmath import randomized_svd
    _, _, Vt = randomized_svd(X, n_components=max_dims, n_iter=4, random_state=SEED)
    return {"input": weighting, "scale": scale, "mean": mean, "V": Vt.T.astype(np.float32)}


def cached_basis(H, mask, weighting, dims):
    """pca_basis of the faces in mask, kept in work/ for the same histograms, faces and sizes."""
    key = hashlib.sha256(H[mask].tobytes() + repr((weighting, dims, SEED)).encode()).hexdigest()[:16]
    path = os.path.join(WORK, "projection_basis_%s.npz" % key)
    if os.path.exists(path):
        return dict(np.load(path), input=weighting)
    basis = pca_basis(H[mask], weighting, dims)
    np.savez(path, scale=basis["scale"], mean=basis["mean"], V=basis["V"])
    return basis


def jittered(faces, sigma, copy):
    """The faces with each eye centre moved by a normal draw of sd sigma x the eye distance in x
    and in y (one seeded draw per face and copy): crops placed as an eye finder places them, a
    little off, so that the fit learns to ignore it. Rotation and scale vary with the two eyes."""
    rng = np.random.default_rng([SEED, copy])
    moved = []
    for face in faces:
        eyes = np.array(face["eyes"], float)
        d = float(np.hypot(eyes[2] - eyes[0], eyes[3] - eyes[1]))
        moved.append(dict(face, eyes=list(eyes + rng.normal(0.0, sigma * d, 4))))
    return moved


def coordinates(X, basis, mirror=False):
    """PCA coordinates (n x max dims, float32) of histograms, or of their mirror images."""
    m = mirror_permutation() if mirror else slice(None)
    return np.vstack([((X[s:s + 2048][:, m] * basis["scale"] - basis["mean"]) @ basis["V"]).astype(np.float32)
                      for s in range(0, len(X), 2048)])


def scatter(samples):
    """Within- and between-class scatter (per sample) of the samples [(Z, labels)], in the full
    PCA space; a recipe of d dimensions takes the leading d x d blocks (PCA coordinates nest)."""
    labels = np.concatenate([l for _, l in samples])
    classes, inv = np.unique(labels, return_inverse=True)
    counts = np.bincount(inv).astype(float)
    dims = samples[0][0].shape[1]
    means = np.zeros((len(classes), dims))
    start = 0
    for Z, l in samples:
        np.add.at(means, inv[start:start + len(Z)], Z.astype(np.float64))
        start += len(Z)
    means /= counts[:, None]
    Sw, start = np.zeros((dims, dims)), 0
    for Z, l in samples:
        for s in range(0, len(Z), 4096):
            D = Z[s:s + 4096].astype(np.float64) - means[inv[start + s:start + s + len(Z[s:s + 4096])]]
            Sw += D.T @ D
        start += len(Z)
    n = len(labels)
    return Sw / n, (means * counts[:, None]).T @ means / n


def lda(Sw, Sb, recipe):
    """LDA directions (d x OUT) of a recipe (pca dims, within-class regularisation as a fraction
    of the mean eigenvalue, output power: 0 within-class whitened, 0.5 each direction scaled by
    the square root of its between/within ratio)."""
    d, reg, power = recipe["pca"], recipe["reg"], recipe["lda_power"]
    Sw, Sb = Sw[:d, :d], Sb[:d, :d]
    Sw = Sw + reg * np.trace(Sw) / d * np.eye(d)
    # Generalised eigenproblem Sb v = l Sw v through Sw^-1/2.
    ew, ev = np.linalg.eigh(Sw)
    Sw_isqrt = ev @ np.diag(1 / np.sqrt(ew)) @ ev.T
    lw, lv = np.linalg.eigh(Sw_isqrt @ Sb @ Sw_isqrt)
    order = np.argsort(lw)[::-1][:OUT_DIM]
    return (Sw_isqrt @ lv[:, order]) * np.maximum(lw[order], 0)[None, :] ** power


def fold_into_histogram(L, basis):
    """W (OUT x IN) and b of the plain histogram for LDA directions L in the PCA space."""
    d = L.shape[0]
    P = (basis["V"][:, :d].astype(np.float64) @ L).T  # OUT x IN, on the weighted histogram
    W = P * basis["scale"][None, :]
    b = -P @ basis["mean"].astype(np.float64)
    return W.astype(np.float32), b.astype(np.float32)


def unit(Y):
    n = np.linalg.norm(Y, axis=1, keepdims=True)
    return Y / np.where(n > 0, n, 1)


def project(W, b, H):
    return unit(H @ W.T + b)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--teacher", default=os.path.join(WORK, "teacher.csv"))
    ap.add_argument("--data", default=os.path.normpath(os.path.join(REPO, "..", "..", "shared", "data")))
    ap.add_argument("--tool", default=os.path.join(REPO, "build", "training", "tools", "vela_lbp_features", "vela_lbp_features"))
    ap.add_argument("--out", default=os.path.join(REPO, "models", "lbp_projection.bin"))
    ap.add_argument("--quick", action="store_true", help="only the first recipe, no search")
    ap.add_argument("--inputs", default="root", help="input weightings to try, comma-separated: plain, root")
    ap.add_argument("--pca", default="1000,1200", help="PCA sizes to try, comma-separated")
    ap.add_argument("--jitter", type=float, default=JITTER, help="sd of the eye jitter, times the eye distance")
    ap.add_argument("--copies", type=int, default=COPIES, help="jittered crops of every training face")
    ap.add_argument("--found", type=int, default=FOUND, help="1: training faces also as the library cuts them with the eyes it finds")
    args = ap.parse_args()
    os.makedirs(WORK, exist_ok=True)

    faces = read_faces(args.teacher)
    H = histograms(faces, args.tool, os.path.join(WORK, "projection_hist.f32"))
    valid = H.sum(axis=1) > 0
    who = np.array([f["who"] for f in faces])
    print("faces %d, cut %d, teacher eyes missing (median LFW eyes) %d" % (
        len(faces), valid.sum(), sum(1 for f in faces if f.get("median_eyes"))))

    # Test: the official pairs of the last two pairs.txt folds; none of their people is used in
    # training. Recipe choice: each fold before them in turn, its people left out of the fit and
    # its pairs scored (cross-validation over the training people).
    by_image = {os.path.basename(f["path"]): k for k, f in enumerate(faces)}
    folds = read_pairs(os.path.join(args.data, "lfw", "pairs.txt"), by_image)
    n_folds = len(folds)
    test_folds, cv_folds = folds[n_folds - 2:], folds[:n_folds - 2]
    test_people = set(who[k] for fold in test_folds for pair in fold[0] for k in pair[:2])
    counts = {}
    for w in who[valid]:
        counts[w] = counts.get(w, 0) + 1
    train_mask = valid & ~np.isin(who, list(test_people)) & np.array([counts.get(w, 0) >= 2 for w in who])
    train_people = sorted(set(who[train_mask]))
    validation = []
    for fold in cv_folds:
        pairs = np.array([pair + (0,) for pair in fold[0]])
        pairs[:, 3] = np.arange(len(pairs)) % 5
        people = set(who[k] for k in pairs[:, :2].ravel()) - test_people
        validation.append((train_mask & ~np.isin(who, list(people)), pairs))
    print("training: %d faces of %d people; %d validation folds; test people %d" % (
        train_mask.sum(), len(train_people), len(validation), len(test_people)))

    # Ten folds over the test pairs (matched and mismatched spread evenly).
    test_pairs = np.array([pair + (0,) for fold in test_folds for pair in fold[0]])
    for same in (0, 1):
        rows = np.where(test_pairs[:, 2] == same)[0]
        test_pairs[rows, 3] = np.arange(len(rows)) % 10
    i, j, same, fold = test_pairs.T

    recipes = [{"input": w, "pca": d, "reg": reg, "lda_power": p} for w in args.inputs.split(",")
               for d in map(int, args.pca.split(",")) for reg in (1e-3, 1e-2) for p in (0.0, 0.25, 0.5)]
    if args.quick:
        recipes = recipes[:1]
    extra = {"jitter": args.jitter, "copies": args.copies, "found": args.found}

    # The training crops beside the faces as cut with the teacher's eyes: jittered copies, and
    # the crops the library cuts with the eyes it finds (where it finds the face).
    train_rows = np.where(train_mask)[0]
    train_faces = [faces[k] for k in train_rows]
    copies = [histograms(jittered(train_faces, args.jitter, c), args.tool,
                         os.path.join(WORK, "projection_jitter_%d.f32" % c)) for c in range(args.copies)]
    found = None
    if args.found:
        found = histograms(faces, args.tool, os.path.join(WORK, "projection_found.f32"), find=True)
        print("library-found crops: %d of %d training faces" % (found[train_rows].any(axis=1).sum(), len(train_rows)))

    results = []
    for weighting in sorted(set(r["input"] for r in recipes)):
        # One PCA per input weighting, on every training face and its mirror image (no labels
        # read, so the validation people's faces may shape it); the LDA that reads labels is
        # fitted without them.
        basis = cached_basis(H, train_mask, weighting, max(r["pca"] for r in recipes))
        Z = {"teacher": coordinates(H, basis)}
        Z["teacher mirrored"] = coordinates(H, basis, mirror=True)
        row = np.full(len(faces), -1)
        row[train_rows] = np.arange(len(train_rows))
        extra_rows = []  # (coordinates by training row, usable rows)
        for X in copies:
            extra_rows.append((coordinates(X, basis), np.ones(len(train_rows), bool)))
            extra_rows.append((coordinates(X, basis, mirror=True), np.ones(len(train_rows), bool)))
        if found is not None:
            ok = found[train_rows].any(axis=1)
            extra_rows.append((coordinates(found[train_rows], basis), ok))
            extra_rows.append((coordinates(found[train_rows], basis, mirror=True), ok))

        def samples(mask):
            out = [(Z["teacher"][mask], who[mask]), (Z["teacher mirrored"][mask], who[mask])]
            rows = row[mask]
            for C, ok in extra_rows:
                keep = rows[ok[rows]]
                out.append((C[keep], who[train_rows[keep]]))
            return out

        ours = [r for r in recipes if r["input"] == weighting]
        scores = {id(r): [] for r in ours}
        for mask, pairs in validation:
            Sw, Sb = scatter(samples(mask))
            for r in ours:
                T = unit(Z["teacher"][:, :r["pca"]] @ lda(Sw, Sb, r))
                s = similarity(T[pairs[:, 0]], T[pairs[:, 1]])
                scores[id(r)].append(fold_accuracy(s, pairs[:, 2], pairs[:, 3])[0])
        Sw, Sb = scatter(samples(train_mask))
        for r in ours:
            L = lda(Sw, Sb, r)
            T = unit(Z["teacher"][:, :r["pca"]] @ L)
            # The test figure is recorded for the card only; the choice reads validation alone.
            test = fold_accuracy(similarity(T[i], T[j]), same, fold)
            results.append(dict(r, **extra, val_accuracy=float(np.mean(scores[id(r)])), val_folds=scores[id(r)],
                                test_accuracy=test[0], test_sd=test[1], test_folds=test[2],
                                model=fold_into_histogram(L, basis)))
            print("  input %s, PCA %d, regularisation %g, LDA power %g: validation %.4f" % (
                r["input"], r["pca"], r["reg"], r["lda_power"], results[-1]["val_accuracy"]), flush=True)
    best = max(results, key=lambda r: r["val_accuracy"])
    W, b = best["model"]
    print("chosen:", {k: v for k, v in best.items() if k not in ("model", "test_folds", "test_accuracy", "test_sd")})

    previous = None
    used = np.unique(test_pairs[:, :2])
    if os.path.exists(args.out) and os.path.getsize(args.out) == 4 * (OUT_DIM * IN_DIM + OUT_DIM):
        model = np.fromfile(args.out, dtype="<f4")
        T = np.zeros((len(faces), OUT_DIM))
        T[used] = project(model[:OUT_DIM * IN_DIM].reshape(OUT_DIM, IN_DIM), model[OUT_DIM * IN_DIM:], H[used])
        previous = fold_accuracy(similarity(T[i], T[j]), same, fold)
    with open(args.out, "wb") as f:
        f.write(W.astype("<f4").tobytes())
        f.write(b.astype("<f4").tobytes())
    print("wrote", args.out, os.path.getsize(args.out), "bytes")

    T = np.zeros((len(faces), OUT_DIM))
    T[used] = project(W, b, H[used])
    ours = fold_accuracy(similarity(T[i], T[j]), same, fold)
    base = fold_accuracy(-chi_square(H[i], H[j]), same, fold)
    print("test pairs: %d (%d matched) of %d people; dropped (face missing) %d" % (
        len(test_pairs), same.sum(), len(test_people), sum(f[1] for f in test_folds)))
    print("projected templates: %.4f +- %.4f" % ours[:2])
    if previous:
        print("the replaced projection: %.4f +- %.4f" % previous[:2])
    print("uniform-LBP chi-square: %.4f +- %.4f" % base[:2])
    for r in results:
        del r["model"]
    summary = {"recipes": results, "chosen": {k: v for k, v in best.items() if k != "model"},
               "test_accuracy": ours[:2], "chi_square_accuracy": base[:2], "fold_accuracy": ours[2],
               "replaced_accuracy": previous[:2] if previous else None, "train_faces": int(train_mask.sum()),
               "train_people": len(train_people), "test_pairs": len(test_pairs)}
    with open(os.path.join(WORK, "projection_summary.json"), "w") as f:
        json.dump(summary, f, indent=1, default=float)
    np.save(os.path.join(WORK, "projection_test_pairs.npy"), test_pairs)
    with open(os.path.join(WORK, "projection_test_paths.txt"), "w") as f:
        f.writelines("%s,%.3f,%.3f,%.3f,%.3f\n" % ((faces[k]["path"],) + tuple(faces[k]["eyes"]))
                     for k in range(len(faces)))


if __name__ == "__main__":
    sys.exit(main())
