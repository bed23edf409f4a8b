#!/usr/bin/python3
"""Measures the similarity thresholds of the match decision (vela.h: VELA_MATCH_THRESHOLD_FMR_*)
for a false-match rate of 1 % and 0.1 %, and the false non-match rate at each, on people the
embedded projection never saw.

Faces: every photo of the LFW people of the held-out pairs.txt folds (train_projection.py trains
on none of them) and the FRL London portraits (neutral and smiling, never trained on). Each
face's template is made by the library (`vela_lbp_features --templates`: the normalised crop cut
with the landmark teacher's eyes, then the recognition object's template, serialised as the
extraction exports do) and pairs are scored with the library's similarity of the stored values.
Same-person pairs: every pair of photos of one person (at most the first 10 photos of a person,
so that the few people photographed hundreds of times do not decide). Different-person pairs:
every pair of those photos of two people of the same set (LFW with LFW, FRL with FRL; pairs across the sets differ in
more than the person and would make the thresholds look better than they are).

A threshold t calls a pair a match when its similarity >= t; t is set so that at most the rate's
share of the different-person pairs reaches it in each set. The sets differ a great deal: studio
portraits of different people (FRL: same light, pose, background) look far more alike to the
template than news photographs (LFW), so a threshold pooled over both would keep the rate on
LFW and break it on portraits, the photos this library is for. The stricter set decides.

With --extract, the FRL portraits are measured once more end to end: the extraction export
(VELA_ExtractTemplateEx) finds each portrait's face and eyes itself, at the thresholds found
above (the figures vela.h quotes), and the thresholds that path alone would give.

  /usr/bin/python3 training/match_thresholds.py [--teacher CSV] [--tool EXE] [--data DIR] [--model BIN]
                                                 [--extract [--library LIBVELA]]
"""
import argparse
import csv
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
RATES = (0.01, 0.001)
PHOTOS_PER_PERSON = 10


def first_photos(faces, limit=PHOTOS_PER_PERSON):
    """The first `limit` photos of each person (by path), in the given order otherwise."""
    taken, kept = {}, []
    for face in sorted(faces, key=lambda f: f["path"]):
        if taken.get(face["who"], 0) < limit:
            taken[face["who"]] = taken.get(face["who"], 0) + 1
            kept.append(face)
    return kept


def frl_faces(teacher_csv):
    """FRL portraits with the teacher's eyes: path, person."""
    faces = []
    with open(teacher_csv, newline="") as f:
        for r in csv.DictReader(f):
            if not r["key"].startswith("frl_london_set/") or "_front/" not in r["key"] or r["status"] != "ok":
                continue
            person = os.path.basename(r["path"]).split("_")[0]
            eyes = [float(r[k]) for k in ("eye_left_x", "eye_left_y", "eye_right_x", "eye_right_y")]
            faces.append({"path": r["path"], "who": "frl:" + person, "eyes": eyes})
    return faces


def templates(faces, tool, out, model=None):
    """The library's templates of the faces as unit vectors, and which faces were cut. With a
    model file, the library's histograms projected here with that model instead (the same values
    to about 1e-6; for a model not yet embedded)."""
    listing = out + ".list.csv"
    with open(listing, "w") as f:
        f.write("path,left_x,left_y,right_x,right_y\n")
        f.writelines("%s,%.3f,%.3f,%.3f,%.3f\n" % ((face["path"],) + tuple(face["eyes"])) for face in faces)
    if model:
        subprocess.run([tool, listing, out], check=True, stderr=subprocess.DEVNULL)
        H = np.fromfile(out, dtype="<f4").reshape(-1, tp.IN_DIM).astype(np.float64)
        values = np.fromfile(model, dtype="<f4").astype(np.float64)
        W, b = values[:tp.OUT_DIM * tp.IN_DIM].reshape(tp.OUT_DIM, tp.IN_DIM), values[tp.OUT_DIM * tp.IN_DIM:]
        return tp.project(W, b, H), H.any(axis=1)
    subprocess.run([tool, "--templates", listing, out], check=True, stderr=subprocess.DEVNULL)
    raw = np.fromfile(out, dtype=np.uint8).reshape(-1, TEMPLATE_BYTES)
    values = np.frombuffer(raw[:, 9:].tobytes(), dtype=">f4").reshape(len(raw), -1).astype(np.float64)
    return values, raw.any(axis=1)


def pair_scores(T, who):
    """Similarities of every pair of rows: (same-person scores, different-person scores)."""
    S = 1.0 - np.sqrt((1.0 - np.minimum(T @ T.T, 1.0)) / 2.0)
    upper = np.triu_indices(len(T), k=1)
    same = who[upper[0]] == who[upper[1]]
    scores = S[upper]
    return scores[same], scores[~same]


def threshold_at(impostor, rate):
    """The lowest similarity threshold whose false-match rate is at most rate (scores >= t match),
    halfway between the last impostor score let through and the first one stopped."""
    s = np.sort(impostor)[::-1]
    allowed = min(int(np.floor(rate * len(s))), len(s) - 1)   # impostor pairs that may reach it
    if allowed == 0:
        return float(s[0] + 1e-6)
    return float((s[allowed - 1] + s[allowed]) / 2)


def extraction_check(faces, thresholds, library):
    """FMR and FNMR at the thresholds with templates the extraction export makes of the photos
    (its own face and eye location), and the thresholds of that path alone."""
    os.environ["VELA_LIBRARY"] = library
    sys.path.insert(0, os.path.join(REPO, "python"))
    import vela
    T, who, failed = [], [], 0
    for face in faces:
        try:
            template = vela.extract_template(face["path"])["template"]
        except vela.VelaError:
            failed += 1
            continue
        T.append(np.frombuffer(template[9:], ">f4").astype(np.float64))
        who.append(face["who"])
    same, different = pair_scores(np.array(T), np.array(who))
    return {"photos": len(faces), "failed": failed,
            "at": [{"rate": r, "threshold": t, "fmr": float(np.mean(different >= t)),
                    "fnmr": float(np.mean(same < t))} for r, t in zip(RATES, thresholds)],
            "own_thresholds": [threshold_at(different, r) for r in RATES]}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--teacher", default=os.path.join(WORK, "teacher.csv"))
    ap.add_argument("--data", default=os.path.normpath(os.path.join(REPO, "..", "..", "shared", "data")))
    ap.add_argument("--tool", default=os.path.join(REPO, "build", "training", "tools", "vela_lbp_features", "vela_lbp_features"))
    ap.add_argument("--model", help="a projection file to measure before it is embedded")
    ap.add_argument("--extract", action="store_true", help="also FRL through the extraction export")
    ap.add_argument("--library", default=os.path.join(REPO, "build", "libvela.so"), help="with --extract")
    args = ap.parse_args()

    faces = tp.read_faces(args.teacher)
    by_image = {os.path.basename(f["path"]): k for k, f in enumerate(faces)}
    folds = tp.read_pairs(os.path.join(args.data, "lfw", "pairs.txt"), by_image)
    held_out = folds[len(folds) - 2:]
    people = set(faces[k]["who"] for fold in held_out for pair in fold[0] for k in pair[:2])
    lfw = first_photos([f for f in faces if f["who"] in people and not f.get("median_eyes")])
    frl = first_photos(frl_faces(args.teacher))

    sets, result = {}, {"rates": list(RATES)}
    for name, group in (("lfw", lfw), ("frl", frl)):
        T, cut = templates(group, args.tool, os.path.join(WORK, "thresholds_%s.bin" % name), args.model)
        who = np.array([f["who"] for f in group])[cut]
        sets[name] = pair_scores(T[cut], who)
        result[name] = {"faces": int(cut.sum()), "people": len(set(who)), "same_pairs": len(sets[name][0]),
                        "different_pairs": len(sets[name][1])}
    print("faces and pairs:", json.dumps({n: result[n] for n in sets}))
    for rate in RATES:
        own = {name: threshold_at(sets[name][1], rate) for name in sets}
        t = max(own.values())
        row = {"threshold": t}
        for name in sets:
            g, i = sets[name]
            row[name] = {"own_threshold": own[name], "fnmr_at_own": float(np.mean(g < own[name])),
                         "fmr": float(np.mean(i >= t)), "fnmr": float(np.mean(g < t))}
        result["fmr_%g" % rate] = row
        print("FMR %g: threshold %.4f; " % (rate, t) + "; ".join(
            "%s: FMR %.4f FNMR %.4f (own threshold %.4f, FNMR there %.4f)" % (
                name, row[name]["fmr"], row[name]["fnmr"], own[name], row[name]["fnmr_at_own"]) for name in sets))
    if args.extract:
        result["frl_extraction"] = extraction_check(frl, [result["fmr_%g" % r]["threshold"] for r in RATES],
                                                    args.library)
        print("FRL through the extraction export:", json.dumps(result["frl_extraction"]))
    with open(os.path.join(WORK, "match_thresholds.json"), "w") as f:
        json.dump(result, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())
