"""Mouth patch: the linear machine on the 756 HOG values of the 64 x 32 patch the library cuts
around the mouth, 1.6 x 0.8 horizontal eye distances (vela_features mouth). 1: the mouth is open
(lips apart, teeth or a dark gap between them).

Labels: the inner-lip gap over the eye distance, from the 300-W hand points and elsewhere from the
teacher's 68 points: open above 0.12, closed below 0.03 (a gap of 0.08 is about three patch pixels, too
fine for the 64 x 32 HOG to see); mouths in between stay out of training and of the figures.
Mouth points are moved by up to 8 % of the eye distance in training (the mouth locator is not
exact). FRL's people never train: their neutral portraits (closed mouths) measure false alarms.
"""
import os

import numpy as np

from . import catalogue_io, check_data, check_report, linear_svm, paths

NAME = "mouth_patch"
MODELS = {"mouth": "mouth_patch"}
OUT = os.path.join(paths.WORK, NAME)
SEED = 53
SETS = ["300w_afw_helen", "lfw", "genki4k_smile", "cew_closed_faces_utk_open", "caltech_faces_1999_subset",
        "orl_faces", "yalefaces", "frl_london_set"]
CAPS = {"lfw": {"train": 3000, "val": 600, "test": 600}}
OPEN, CLOSED = 0.12, 0.03


def gap_of(face):
    if face.row["inner_gap"] != "" and face.dataset == "300w_afw_helen":
        return float(face.row["inner_gap"])
    return face.teacher_value("mouth_gap")


def select_faces(log):
    rows = [r for r in catalogue_io.catalogue() if r["dataset"] in SETS and r["split"] in check_data.SPLITS
            and r["kind"] in ("face", "face_crop")]
    rows = check_data.capped(rows, CAPS, SEED)
    faces = [f for f in check_data.faces_with_geometry(rows) if f.mouth is not None and f.eye_distance >= 20]
    for f in faces:
        f.gap = gap_of(f)
        f.scale = check_data.analysis_scale(f.eye_distance, f.key)
        f.box = np.zeros(4)
    faces = [f for f in faces if f.gap is not None]
    log(f"{len(faces)} faces with a mouth gap; open {sum(f.gap > OPEN for f in faces)}, "
        f"closed {sum(f.gap < CLOSED for f in faces)}")
    return faces


def build(faces, log):
    jobs = []
    for f in faces:
        rng = check_data.rng_for(SEED, f.key)
        jobs.append(check_data.Job(f, f.box, tag="plain"))
        if f.split == "train" and f.dataset != "frl_london_set" and (f.gap > OPEN or f.gap < CLOSED):
            d = f.eye_distance * f.scale
            for flip in (False, True):
                m = f.mouth * f.scale + rng.uniform(-0.08, 0.08, 2) * d
                jobs.append(check_data.Job(f, f.box, flip=flip, mouth=m, tag="moved"))
    x = check_data.feature_rows("mouth", jobs, OUT, "all", log)
    return jobs, x


def main(log=print):
    from sklearn.svm import LinearSVC
    faces = select_faces(log)
    jobs, x = build(faces, log)
    split = np.array([j.face.split for j in jobs])
    frl = np.array([j.face.dataset == "frl_london_set" for j in jobs])
    plain = np.array([j.tag == "plain" for j in jobs])
    gap = np.array([j.face.gap for j in jobs])
    ok = ~np.isnan(x[:, 0])
    known = (gap > OPEN) | (gap < CLOSED)
    y = (gap > OPEN).astype(int)
    tr = (split == "train") & ~frl & ok & known
    va = (split == "val") & ~frl & ok & known & plain
    te = (split == "test") & ~frl & ok & known & plain
    best = None
    for c in (0.003, 0.01, 0.03, 0.1):
        m = LinearSVC(C=c, class_weight="balanced", max_iter=30000, random_state=SEED).fit(x[tr], y[tr])
        s = m.decision_function(x[va])
        err = np.mean((s > 0) != (y[va] == 1))
        log(f"C={c}: validation error {err:.4f}")
        if best is None or err < best[0]:
            best = (err, c, m)
    _, c, m = best
    w, b = m.coef_[0].astype(np.float64), float(m.intercept_[0])
    # Closed mouths must rarely be flagged: at most 3 % of the closed validation mouths.
    s = x[va] @ w + b
    closed = np.sort(s[y[va] == 0])
    limit = closed[int(np.ceil(0.97 * len(closed))) - 1]
    b -= max(0.0, float(limit)) + (1e-6 if limit > 0 else 0.0)
    text = linear_svm.binary_text(w, b, c=c)
    labels, _ = linear_svm.predict(text, x[te])
    err = float(np.mean(labels != y[te]))
    closed_flagged = float(np.mean(labels[y[te] == 0] == 1))
    open_found = float(np.mean(labels[y[te] == 1] == 1))
    g = np.flatnonzero(frl & plain & ok & np.array([j.face.row["subset"] == "neutral_front" for j in jobs]))
    good_flag = float(np.mean(linear_svm.predict(text, x[g])[0] == 1))
    ds = np.array([j.face.dataset for j in jobs])
    per_set = []
    for d in sorted(set(ds[te])):
        k = te & (ds == d)
        lk, _ = linear_svm.predict(text, x[k])
        per_set.append(f"| {d} | {int(np.sum(y[k] == 1))} | {np.mean(lk[y[k] == 1] == 1) if np.any(y[k] == 1) else float('nan'):.1%} "
                       f"| {int(np.sum(y[k] == 0))} | {np.mean(lk[y[k] == 0] == 1) if np.any(y[k] == 0) else float('nan'):.1%} |")
    statement = check_report.write_models({"mouth": text}, MODELS, x[te])
    lines = [f"Trained at {check_report.commit_id()}. Linear C-SVC (C {c}) on the 756 HOG values of the mouth patch "
             f"the library cuts (`vela_features mouth`); labels from the inner-lip gap (open > {OPEN} of the eye distance, "
             f"closed < {CLOSED}), bias moved so that at most 3 % of the closed validation mouths are flagged.", "",
             f"Test split (person-disjoint where identities exist): **error {err:.1%}** (target ≤ 5 %) on "
             f"{int(np.sum(te))} mouths; open mouths found {open_found:.1%}; **closed mouths flagged "
             f"{closed_flagged:.1%}** (target ≤ 5 %).", "",
             f"Good frontal photographs (FRL neutral, {len(g)} portraits, never trained on): flagged {good_flag:.1%} "
             "(target ≤ 5 %).", "", "| data set (test) | open | found | closed | flagged |", "|---|---|---|---|---|"]
    lines += per_set
    tr_idx = np.flatnonzero(tr)
    lines += ["", f"Training rows: {len(tr_idx)} ({int(np.sum(y[tr_idx]))} open) from "
              f"{len({jobs[i].face.key for i in tr_idx})} faces, each also mirrored and with a moved mouth point.",
              f"Round trip through the library's loaders: {statement}."]
    check_report.card(NAME, "\n".join(lines))
    log(f"error {err:.4f} open found {open_found:.3f} closed flagged {closed_flagged:.3f} good {good_flag:.3f}")
    return err
