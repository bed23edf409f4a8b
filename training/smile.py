#!/usr/bin/python3
"""The smile model (models/smile.xml): a logistic regression on the mouth's gradients and shape.

    /usr/bin/python3 training/smile.py [--tool PATH] [--no-install]

One command: measures the faces through the library (vela_verdict_rows: the library's analysis
and eyes, then the HOG of the mouth cut in the eye frame, src/measure/mouth_features.cpp), fits the model
on the train split, picks the limit on the validation split and prints the figures for the
REPORT's smile card. Faces: GENKI-4K (`genki4k_smile`, its smile labels; 64 x 64 crops enlarged
4 x first) and the FRL London portraits (`frl_london_set`, neutral_front 0, smiling_front 1);
the catalogue's person-disjoint splits. Rows are kept in work/smile/ by the tool's binary and
the photo list, so a run after a landmark retrain measures again (rebuild the tool first).
"""
import argparse
import os
import sys
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vela_train.tool_rows import tool_rows  # noqa: E402
from vela_train import catalogue_io, paths  # noqa: E402

OUT = os.path.join(paths.WORK, "smile")
MODEL = os.path.join(paths.MODELS, "smile.xml")
SEED = 20
# The studio portraits weigh this many GENKI faces each: they are the photographs the verdict is
# for, and there are few of them (57 people in the train split against 1,900 GENKI faces).
STUDIO_WEIGHT = 5.0
# GENKI's crops are 64 x 64 with eyes about 25 px apart: enlarged so that the analysis finds them.
SCALE = {"genki4k_smile": 4.0, "frl_london_set": 1.0}


def default_tool(name="vela_verdict_rows"):
    """A tool of training/verdict in the training build, else in build/."""
    for build in (paths.BUILD, os.path.join(paths.REPO, "build")):
        tool = os.path.join(build, "training", "verdict", name)
        if os.path.exists(tool):
            return tool
    return os.path.join(paths.BUILD, "training", "verdict", name)


def faces():
    """Catalogue rows with a smile label: GENKI's own labels, FRL's neutral / smiling portraits."""
    out = []
    for r in catalogue_io.catalogue():
        if r["split"] not in ("train", "val", "test"):
            continue
        if r["dataset"] == "genki4k_smile" and r["smile"] in ("0", "1"):
            out.append({**r, "label": int(r["smile"])})
        elif r["dataset"] == "frl_london_set" and r["subset"] in ("neutral_front", "smiling_front"):
            out.append({**r, "label": int(r["subset"] == "smiling_front")})
    return out


def measure(rows, tool):
    """The tool's rows for the faces, cached by the tool binary's and the list's contents."""
    listing = "path,scale\n" + "".join(f"{r['path']},{SCALE[r['dataset']]}\n" for r in rows)
    return tool_rows(tool, listing, OUT)


def write_model(weights, intercept, path=MODEL):
    fs = cv2.FileStorage(path, cv2.FILE_STORAGE_WRITE)
    fs.write("weights", np.asarray(weights, np.float64).reshape(-1, 1))  # one a HOG value
    fs.write("intercept", float(intercept))
    fs.release()


def least_limit(p, y, data, mask, candidates, alarms=0.05):
    """The least of the candidate limits that flags at most `alarms` of each set's neutral faces
    in mask (p: probabilities, y: labels, data: the faces' sets); None when none does."""
    for c in candidates:
        if max(np.mean(p[mask & (y == 0) & (data == d)] > c) for d in SCALE if (mask & (y == 0) & (data == d)).any()) <= alarms:
            return float(c)
    return None


def print_figures(p, y, data, split, limit):
    """The card's table: neutral and smiling faces flagged at the limit, per set and split."""
    print("| set, split | neutral flagged | smiling flagged |")
    print("|---|---|---|")
    for d in SCALE:
        for s in ("train", "val", "test"):
            k = (data == d) & (split == s)
            print(f"| {d}, {s} | {rate(p[k & (y == 0)] > limit)} | {rate(p[k & (y == 1)] > limit)} |")
    print()


def rate(flags):
    flags = np.asarray(flags, bool)
    return f"{flags.sum()} of {len(flags)} ({100 * flags.mean():.1f} %)" if len(flags) else "none"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=default_tool())
    parser.add_argument("--no-install", action="store_true", help="print the figures, leave models/smile.xml")
    args = parser.parse_args()
    from sklearn.linear_model import LogisticRegressionCV
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    started = time.time()
    rows = faces()
    measured = measure(rows, args.tool)
    # The model reads the HOG, then the mouth's shape from the landmarks (src/measure/mouth_features.cpp).
    ok = [(r, m) for r, m in zip(rows, measured) if m["status"] == "ok" and m["s0"] != ""]
    print(f"faces: {len(rows)}; measured (face, eyes and landmarks found): {len(ok)}")
    feature_names = [k for k in ok[0][1] if k.startswith("f") and k[1:].isdigit()]
    feature_names += [k for k in ok[0][1] if k.startswith("s") and k[1:].isdigit()]
    x = np.array([[float(m[k]) for k in feature_names] for _, m in ok], np.float32)
    y = np.array([r["label"] for r, _ in ok])
    split = np.array([r["split"] for r, _ in ok])
    data = np.array([r["dataset"] for r, _ in ok])
    train = split == "train"
    weight = np.where(data == "frl_london_set", STUDIO_WEIGHT, 1.0)
    model = make_pipeline(StandardScaler(), LogisticRegressionCV(Cs=np.logspace(-4, 0, 9), cv=5, max_iter=3000,
                                                                 scoring="roc_auc", random_state=SEED))
    model.fit(x[train], y[train], logisticregressioncv__sample_weight=weight[train])
    scaler, logistic = model[0], model[1]
    weights = logistic.coef_[0] / scaler.scale_
    intercept = logistic.intercept_[0] - float(np.sum(logistic.coef_[0] * scaler.mean_ / scaler.scale_))
    p = 1 / (1 + np.exp(-(x.astype(np.float64) @ weights + intercept)))
    print(f"logistic regression on {x.shape[1]} values (HOG and mouth shape), C = {logistic.C_[0]:.3g} (5-fold AUC), "
          f"{train.sum()} training faces; {time.time() - started:.0f} s")

    # The limit: on validation faces, the smallest probability that flags at most 5 % of neutral
    # faces of either set.
    limit = least_limit(p, y, data, split == "val", np.linspace(0.05, 0.95, 91))
    limit = 0.5 if limit is None else limit
    print(f"limit (validation: the least that flags at most 5 % of neutral faces of each set): {limit:.2f}")
    print()
    print_figures(p, y, data, split, limit)
    if not args.no_install:
        write_model(weights, intercept)
        print(f"wrote {MODEL} (limit {limit:.2f}: expression.smile in src/measure/requirements.cpp)")
    print(f"total {time.time() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
