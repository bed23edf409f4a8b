"""Mouth patch: the linear machine on the 756 HOG values of the 64 x 32 patch the library cuts
around the mouth, 1.6 x 0.8 horizontal eye distances (vela_features mouth). 1: the mouth is open
(lips apart, teeth or a dark gap between them).

Labels: the mouths judged by eye on contact sheets (training/labels/mouth_states.csv: lips apart in
a smile or without one = open, closed lips = closed, unsure = left out); elsewhere the inner-lip gap
over the eye distance, from the 300-W hand points and else from the teacher's 68 points: open above
0.12, closed below 0.03 (a gap of 0.08 is about three patch pixels, too fine for the 64 x 32 HOG to
see); mouths in between stay out of training and of the figures.
Mouth points are moved by up to 8 % of the eye distance in training (the mouth locator is not
exact). FRL's people never train: their neutral portraits (closed mouths) measure false alarms.
"""
import os

import numpy as np

from . import catalogue_io, check_data, check_report, face_points, linear_svm, paths, sampling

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


def open_of(face, hand):
    """1 open, 0 closed, -1 unknown: the code given by eye where there is one (`hand`: face key
    → code), else the inner-lip gap with the middle left out."""
    if face.key in hand:
        return {"t": 1, "o": 1, "n": 0, "s": 0}.get(hand[face.key], -1)
    gap = gap_of(face)
    return -1 if gap is None or CLOSED <= gap <= OPEN else int(gap > OPEN)


def select_faces(log):
    rows = [r for r in catalogue_io.catalogue() if r["dataset"] in SETS and r["split"] in check_data.SPLITS
            and r["kind"] in ("face", "face_crop")]
    rows = check_data.capped(rows, CAPS, SEED)
    faces = [f for f in check_data.faces_with_geometry(rows) if f.mouth is not None and f.eye_distance >= 20]
    hand = face_points.mouth_hand_labels()
    for f in faces:
        f.open = open_of(f, hand)
        f.by_hand = f.key in hand
        f.scale = check_data.analysis_scale(f.eye_distance, f.key)
        f.box = np.zeros(4)
    # FRL's neutral portraits all measure false alarms, whatever their lips measure.
    faces = [f for f in faces if f.open >= 0 or f.dataset == "frl_london_set"]
    log(f"{len(faces)} faces, {sum(f.by_hand for f in faces)} judged by eye; "
        f"open {sum(f.open == 1 for f in faces)}, closed {sum(f.open == 0 for f in faces)}")
    return faces


def build(faces, log):
    jobs = []
    for f in faces:
        rng = sampling.rng_for(SEED, f.key)
        jobs.append(check_data.Job(f, f.box, tag="plain"))
        if f.split == "train" and f.dataset != "frl_london_set" and f.open >= 0:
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
    y = np.array([j.face.open for j in jobs])
    ok = ~np.isnan(x[:, 0]) & (y >= 0)
    tr = (split == "train") & ~frl & ok
    va = (split == "val") & ~frl & ok & plain
    te = (split == "test") & ~frl & ok & plain
    by_hand = np.array([j.face.by_hand for j in jobs])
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
    g = np.flatnonzero(frl & plain & ~np.isnan(x[:, 0]) & np.array([j.face.row["subset"] == "neutral_front" for j in jobs]))
    good_flag = float(np.mean(linear_svm.predict(text, x[g])[0] == 1))
    ds = np.array([j.face.dataset for j in jobs])
    per_set = []
    for d in sorted(set(ds[te])):
        k = te & (ds == d)
        lk, _ = linear_svm.predict(text, x[k])
        per_set.append(f"| {d} | {int(np.sum(y[k] == 1))} | {np.mean(lk[y[k] == 1] == 1) if np.any(y[k] == 1) else float('nan'):.1%} "
                       f"| {int(np.sum(y[k] == 0))} | {np.mean(lk[y[k] == 0] == 1) if np.any(y[k] == 0) else float('nan'):.1%} |")
    def figures(t, k):
        lab = linear_svm.predict(t, x[k])[0]
        return (f"error {np.mean(lab != y[k]):.1%} of {int(np.sum(k))}, open found {np.mean(lab[y[k] == 1] == 1):.1%}, "
                f"closed flagged {np.mean(lab[y[k] == 0] == 1):.1%}")
    sources = [f"mouths judged by eye: {figures(text, te & by_hand)}; by the inner-lip gap: {figures(text, te & ~by_hand)}."]
    old = check_report.current_text(MODELS["mouth"])
    if old is not None:
        sources.append(f"The text this run replaced, on the same test rows: {figures(old, te)} (judged by eye: "
                       f"{figures(old, te & by_hand)}).")
    statement = check_report.write_models({"mouth": text}, MODELS, x[te])
    lines = [f"Trained at {check_report.commit_id()}. Linear C-SVC (C {c}) on the 756 HOG values of the mouth patch "
             f"the library cuts (`vela_features mouth`); labels judged by eye on contact sheets where there is one "
             f"(`training/labels/mouth_states.csv`: lips apart or closed), else from the inner-lip gap (open > {OPEN} "
             f"of the eye distance, closed < {CLOSED}); bias moved so that at most 3 % of the closed validation mouths are flagged.", "",
             f"Test split (person-disjoint where identities exist): **error {err:.1%}** (target ≤ 5 %) on "
             f"{int(np.sum(te))} mouths; open mouths found {open_found:.1%}; **closed mouths flagged "
             f"{closed_flagged:.1%}** (target ≤ 5 %). By label source: " + " ".join(sources), "",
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
