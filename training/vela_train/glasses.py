"""Glasses: the 696 -> 32 PCA, the four-class RBF machine on the projection and the hidden-eyes
linear machine (816 values of the centre band), on rows the library computes
(vela_features glasses).

Classes: 0 no glasses; 1 clear lenses, thin or medium frames; 2 thick or dark frames or lightly
tinted lenses, eyes still visible; 3 eyes hidden (sunglasses, dark tint, glare). Labels: the
300-W hand labels, our hand labels of LFW, ORL, Yale, Caltech, GENKI and CEW/UTK (training/labels/), the
sunglasses sets (class 3) and CMU's photographs without sunglasses (class 0, but for the five
people who wear their own glasses in them: training/labels/cmu_glasses.csv; the selfies where our
labels say otherwise: selfie_glasses.csv). The hidden-eyes machine
learns class 3 (label 1) against classes 1 and 2 (label 0).

FRL's portraits (no glasses) are kept out of training: the neutral ones measure how often a
photograph without glasses is flagged.
"""
import os

import cv2
import numpy as np

from . import catalogue_io, check_data, check_report, linear_svm, paths, roundtrip, sampling, svm_text

NAME = "glasses"
MODELS = {"pca": "glasses_pca", "svm": "glasses_svm", "hidden": "glasses_hidden_eyes"}
OUT = os.path.join(paths.WORK, NAME)
SEED = 23
LABEL_FILES = ["lfw_glasses.csv", "lfw_glasses_2.csv", "lfw_glasses_3.csv", "orl_yale_caltech_glasses.csv",
               "cmu_glasses.csv", "colour_glasses.csv", "selfie_glasses.csv"]
SETS = ["300w_afw_helen", "lfw", "orl_faces", "yalefaces", "caltech_faces_1999_subset", "selfies_sunglasses",
        "cmu_faces_pose_sunglasses", "frl_london_set", "genki4k_smile", "cew_closed_faces_utk_open"]
ROW, HIDDEN = 696, 816
COMPONENTS = 32


def label_list(name):
    """One of our label lists (training/labels/NAME): source → glasses class text ("" = unsure)."""
    return catalogue_io.label_list(name, "source", "glasses")


def hand_labels():
    labels = {}
    for name in LABEL_FILES:
        labels.update(label_list(name))
    return labels


def class_of(row, labels):
    """The glasses class of a catalogue row, or None when unknown."""
    if row["source"] in labels:
        v = labels[row["source"]]
        return int(v) if v != "" else None
    if row["dataset"] in ("300w_afw_helen", "selfies_sunglasses", "frl_london_set") and row["glasses"] != "":
        return int(row["glasses"])
    if row["dataset"] == "cmu_faces_pose_sunglasses":
        return 3 if row["glasses_any"] == "1" else 0
    return None


def good_frontal(face):
    return face.dataset == "frl_london_set" and face.row["subset"] == "neutral_front"


def select_faces(log):
    labels = hand_labels()
    rows = [r for r in catalogue_io.catalogue() if r["dataset"] in SETS and r["split"] in check_data.SPLITS
            and r["kind"] in ("face", "face_crop") and r.get("subset") != "faces_4"]
    rows = [r for r in rows if class_of(r, labels) is not None]
    faces = check_data.faces_with_geometry(rows)
    faces = [f for f in faces if f.eye_distance >= 8]
    for f in faces:
        f.glasses = class_of(f.row, labels)
    check_data.attach_boxes(faces, log)
    return faces


def build(faces, log):
    jobs = []
    rng = sampling.rng_for(SEED, "jobs")
    for f in faces:
        jobs.append(check_data.Job(f, f.box, tag="plain"))
        if f.split == "train" and f.dataset != "frl_london_set":
            copies = 3 if f.glasses in (2, 3) or f.dataset == "yalefaces" else 1
            for k in range(copies):
                jobs.append(check_data.Job(f, check_data.jittered(f.box, rng), flip=bool(k % 2 == 0), tag="jitter"))
    x = check_data.feature_rows("glasses", jobs, OUT, "all", log)
    return jobs, x


def pca_text(mean, vectors, values):
    fs = cv2.FileStorage(".xml", cv2.FILE_STORAGE_WRITE | cv2.FILE_STORAGE_MEMORY)
    fs.startWriteStruct(MODELS["pca"], cv2.FileNode_MAP)
    fs.write("name", "PCA")
    fs.write("vectors", vectors.astype(np.float32))
    fs.write("values", values.astype(np.float32).reshape(-1, 1))
    fs.write("mean", mean.astype(np.float32).reshape(1, -1))
    fs.endWriteStruct()
    return fs.releaseAndGetString()


def fit_pca(rows, labels):
    """The 696 -> 32 projection the library applies as (row - mean) x vectors^T: the three linear
    discriminant directions of the four classes, then the first 29 principal components, every
    direction scaled to unit variance on the training rows (so the RBF kernel weighs them alike).
    `values` holds each projected component's variance before scaling."""
    from sklearn.discriminant_analysis import LinearDiscriminantAnalysis
    mean = rows.mean(axis=0)
    centred = rows - mean
    _, s, vt = np.linalg.svd(centred, full_matrices=False)
    pcs = vt[:COMPONENTS - 3]
    lda = LinearDiscriminantAnalysis(n_components=3, solver="svd").fit(centred, labels)
    directions = np.vstack([lda.scalings_[:, :3].T, pcs])
    spread = np.std(centred @ directions.T, axis=0)
    vectors = directions / spread[:, None]
    return mean.astype(np.float32), vectors.astype(np.float32), (spread ** 2).astype(np.float32)


def project(rows, mean, vectors):
    return ((rows.astype(np.float32) - mean) @ vectors.T).astype(np.float32)


def per_person_shares(hit, people):
    """Each person's share of hits: a person photographed many times (ORL and Yale give ten or
    more photographs of one wearer) counts once."""
    return np.array([np.mean(hit[people == q]) for q in np.unique(people)])


def per_person_share(hit, people):
    """The mean over people of each person's share of hits."""
    return float(np.mean(per_person_shares(hit, people)))


def lower_share(hit, people):
    """The mean per-person share less its standard error: a machine that only just keeps a share
    on the validation people tends to fall below it on others."""
    shares = per_person_shares(hit, people)
    return float(np.mean(shares) - np.std(shares, ddof=1) / np.sqrt(len(shares)))


def train_rbf(z, y, zv, yv, people_v, log):
    """The four-class machine chosen on the validation rows: photographs without glasses must stay
    class 0 (at least 95 % of them, even one standard error below the validation share, so that the
    machine chosen does not sit on the edge); among the machines that keep them, the one with the
    best mean of three shares: no glasses in class 0, clear or heavy glasses in class 1 or 2, hidden
    eyes in class 3 (plain accuracy would be ruled by the many faces without glasses). Every share is
    taken per person, so that a few people photographed many times do not decide."""
    counts = np.bincount(y, minlength=4).astype(float)
    best = None
    for power in (0.5, 1.0, 1.5):
        weights = (counts.sum() / (4 * np.maximum(counts, 1))) ** power
        for c in (1.6, 3.2, 12.8):
            for gamma in (0.03, 0.06, 0.07, 0.08, 0.09, 0.1):
                svm = cv2.ml.SVM_create()
                svm.setType(cv2.ml.SVM_C_SVC)
                svm.setKernel(cv2.ml.SVM_RBF)
                svm.setC(c)
                svm.setGamma(gamma)
                svm.setClassWeights(weights.astype(np.float64).reshape(-1, 1))
                svm.setTermCriteria((cv2.TERM_CRITERIA_MAX_ITER + cv2.TERM_CRITERIA_EPS, 20000, 1e-5))
                svm.train(z, cv2.ml.ROW_SAMPLE, y.astype(np.int32))
                pred = svm.predict(zv)[1].ravel().astype(int)
                per_class = [np.mean(pred[yv == k] == k) for k in range(4) if np.any(yv == k)]
                worn = np.isin(yv, (1, 2))
                groups = [per_person_share(pred[yv == 0] == 0, people_v[yv == 0]),
                          per_person_share(np.isin(pred[worn], (1, 2)), people_v[worn]),
                          per_person_share(pred[yv == 3] == 3, people_v[yv == 3])]
                kept = lower_share(pred[yv == 0] == 0, people_v[yv == 0])
                score = float(np.mean(groups)) - (1.0 if kept < 0.95 else 0.0)
                log(f"rbf weights^{power} C={c} gamma={gamma}: validation accuracy {np.mean(pred == yv):.4f}, "
                    f"per class {[f'{v:.2f}' for v in per_class]}, per person {[f'{v:.3f}' for v in groups]} "
                    f"(no glasses, one standard error below: {kept:.3f}), "
                    f"support vectors {svm.getSupportVectors().shape[0]}")
                if best is None or score > best[0]:
                    best = (score, c, gamma, svm, power)
    return best


def train_hidden(x, y, xv, yv, log):
    """The hidden-eyes machine. Its row mixes HSV counts (up to about 100) with HOG values (below
    0.3), so it is fitted on standardised rows and the scaling is folded into the weights."""
    from sklearn.svm import LinearSVC
    mu = x.mean(axis=0)
    sd = x.std(axis=0)
    sd[sd < 1e-6] = 1.0
    best = None
    for c in (0.001, 0.003, 0.01, 0.03):
        m = LinearSVC(C=c, class_weight="balanced", max_iter=50000, random_state=SEED).fit((x - mu) / sd, y)
        s = m.decision_function((xv - mu) / sd)
        err = np.mean((s > 0) != (yv == 1))
        log(f"hidden eyes C={c}: validation error {err:.4f}")
        if best is None or err < best[0]:
            best = (err, c, m)
    _, c, m = best
    w = m.coef_[0] / sd
    b = float(m.intercept_[0]) - float(np.dot(m.coef_[0], mu / sd))
    return w, b, c


def final_classes(texts, pca, x):
    """The check's final class for each row: first stage, then the hidden-eyes stage for 1 and 2."""
    mean, vectors = pca
    first = np.full(len(x), -1)
    ok = ~np.isnan(x[:, 0])
    svm = svm_text.from_text(texts["svm"])
    first[ok] = svm.predict(project(x[ok, :ROW], mean, vectors))[1].ravel().astype(int)
    final = first.copy()
    mid = np.isin(first, (1, 2)) & ~np.isnan(x[:, ROW])
    if mid.any():
        labels, _ = linear_svm.predict(texts["hidden"], x[mid, ROW:])
        final[np.flatnonzero(mid)[labels == 1]] = 3
    return first, final


def confusion(truth, pred):
    m = np.zeros((4, 5), int)
    for t, p in zip(truth, pred):
        m[t, p if p >= 0 else 4] += 1
    return m


def previous_texts():
    """The model texts now in models/ (None when any is missing)."""
    texts = {key: check_report.current_text(name) for key, name in MODELS.items()}
    return None if None in texts.values() else texts


def pca_of(text):
    """(mean, vectors) of a PCA text as pca_text writes it."""
    fs = cv2.FileStorage(text, cv2.FILE_STORAGE_READ | cv2.FILE_STORAGE_MEMORY)
    node = fs.getNode(MODELS["pca"])
    return node.getNode("mean").mat().astype(np.float32), node.getNode("vectors").mat().astype(np.float32)


def test_figures(texts, pca, x, y, te, good_rows, smile_rows):
    """The check's figures with these texts on the test rows `te` and on the good frontal rows."""
    first, final = final_classes(texts, pca, x)
    t = final[te]
    per_class = [float(np.mean(t[y[te] == k] == k)) if np.any(y[te] == k) else float("nan") for k in range(4)]
    hid_te = te[np.isin(y[te], (1, 2, 3)) & ~np.isnan(x[te, ROW])]
    hl, _ = linear_svm.predict(texts["hidden"], x[hid_te, ROW:])
    worn = np.isin(y[te], (1, 2))
    return {"first": first, "final": final, "confusion": confusion(y[te], t),
            "accuracy": float(np.mean(t == y[te])), "per_class": per_class,
            "glasses_kept": float(np.mean(np.isin(t[worn], (1, 2)))), "glasses_faces": int(np.sum(worn)),
            "hidden_rows": hid_te, "hidden_labels": hl, "hidden_error": float(np.mean(hl != (y[hid_te] == 3))),
            "good_flag": float(np.mean(final[good_rows] > 0)), "smile_flag": float(np.mean(final[smile_rows] > 0))}


def summary(fig):
    per_class = fig["per_class"]
    return (f"**4-class accuracy {fig['accuracy']:.1%}** (target ≥ 90 %); per class "
            f"{', '.join(f'{k}: {v:.1%}' for k, v in enumerate(per_class))}. No glasses → class 0: "
            f"{per_class[0]:.1%} (target ≥ 95 %); clear or heavy glasses → class 1 or 2: {fig['glasses_kept']:.1%} "
            f"({fig['glasses_faces']} faces); eyes hidden → class 3: {per_class[3]:.1%}. Hidden-eyes machine alone "
            f"on glasses faces: error {fig['hidden_error']:.1%} ({len(fig['hidden_rows'])} faces).")


def main(log=print):
    faces = select_faces(log)
    jobs, x = build(faces, log)
    split = np.array([j.face.split for j in jobs])
    y = np.array([j.face.glasses for j in jobs])
    good = np.array([j.face.dataset == "frl_london_set" for j in jobs])
    plain = np.array([j.tag == "plain" for j in jobs])
    ok = ~np.isnan(x[:, 0])
    train = (split == "train") & ~good & ok
    val = (split == "val") & ~good & plain & ok
    test = (split == "test") & ~good & plain

    mean, vectors, values = fit_pca(x[train, :ROW], y[train])
    z = project(x[train, :ROW], mean, vectors)
    zv = project(x[val, :ROW], mean, vectors)
    people = np.array([j.face.row["identity"] or j.face.key for j in jobs])
    score, c, gamma, svm, power = train_rbf(z, y[train], zv, y[val], people[val], log)
    texts = {"pca": pca_text(mean, vectors, values), "svm": svm_text.to_text(svm)}

    hid = train & np.isin(y, (1, 2, 3)) & ~np.isnan(x[:, ROW])
    hid_v = val & np.isin(y, (1, 2, 3)) & ~np.isnan(x[:, ROW])
    w, b, hc = train_hidden(x[hid, ROW:], (y[hid] == 3).astype(int), x[hid_v, ROW:], (y[hid_v] == 3).astype(int), log)
    texts["hidden"] = linear_svm.binary_text(w, b, c=hc)

    # The texts this run replaces, measured on the same test rows (the test split grows with the labels).
    before = previous_texts()
    te = np.flatnonzero(test)
    subset = np.array([j.face.row["subset"] for j in jobs])
    g = np.flatnonzero(good & plain & (subset == "neutral_front"))
    gs = np.flatnonzero(good & plain & (subset == "smiling_front"))
    fig = test_figures(texts, (mean, vectors), x, y, te, g, gs)
    old = test_figures(before, pca_of(before["pca"]), x, y, te, g, gs) if before else None
    first, final = fig["first"], fig["final"]
    cm, acc, per_class = fig["confusion"], fig["accuracy"], fig["per_class"]
    hid_te, hl = fig["hidden_rows"], fig["hidden_labels"]

    # The texts must give in the library what they give here.
    n_check = roundtrip.check_svm(MODELS["svm"], texts["svm"], project(x[te[ok[te]], :ROW], mean, vectors),
                                  first[te[ok[te]]])
    n_hidden = roundtrip.check_svm(MODELS["hidden"], texts["hidden"], x[hid_te, ROW:], hl)
    os.makedirs(paths.MODELS, exist_ok=True)
    for key, text in texts.items():
        with open(os.path.join(paths.MODELS, f"{MODELS[key]}.xml"), "w") as f:
            f.write(text)

    ds = np.array([j.face.dataset for j in jobs])
    lines = [f"Trained at {check_report.commit_id()}. Projection 696 → 32 fitted on the training rows (the three "
             "linear discriminant directions of the four classes and the first 29 principal components, each scaled to "
             "unit variance; stored as the PCA tables); four-class C-SVC, "
             f"RBF kernel, C {c}, gamma {gamma}, {svm.getSupportVectors().shape[0]} support vectors, class weights "
             f"(balanced)^{power} (chosen on validation by the mean share of no glasses kept, glasses in class 1 or 2 "
             "and hidden eyes in class 3, with no glasses kept on ≥ 95 % even one standard error below the validation "
             "share, every share taken per person so that the few ORL and Yale wearers photographed ten times do not decide); hidden-eyes linear C-SVC (C "
             f"{hc}) on the 816-value centre-band row, class 3 against classes 1–2. Rows cut by the library "
             "(`vela_features glasses`) from the cascade's face box (the given-eyes box where the cascade misses); "
             "training faces also with shifted/scaled boxes, mirrored (three copies for classes 2, 3 and Yale).", "",
             f"Test split (person-disjoint where identities exist): {summary(fig)}", "",
             f"Good frontal photographs (FRL neutral, {len(g)} portraits without glasses, never trained on): "
             f"flagged as glasses (class > 0) {fig['good_flag']:.1%} (target ≤ 5 %); FRL smiling: "
             f"{fig['smile_flag']:.1%}.", ""]
    if old is not None:
        lines += [f"The texts this run replaced, on the same test rows: {summary(old)} Good frontal flagged "
                  f"{old['good_flag']:.1%}; FRL smiling {old['smile_flag']:.1%}.", ""]
    lines += ["Confusion on the test split (rows: true class, columns: final class 0–3, last column: band outside "
              "the image):", "", "| true \\ final | 0 | 1 | 2 | 3 | none |", "|---|---|---|---|---|---|"]
    for k in range(4):
        lines.append(f"| {k} | " + " | ".join(str(v) for v in cm[k]) + " |")
    lines += ["", "Test faces per data set and class:", "", "| data set | 0 | 1 | 2 | 3 | correct |", "|---|---|---|---|---|---|"]
    for d in sorted(set(ds[te])):
        m = te[ds[te] == d]
        cnt = [int(np.sum(y[m] == k)) for k in range(4)]
        lines.append(f"| {d} | " + " | ".join(map(str, cnt)) + f" | {np.mean(final[m] == y[m]):.1%} |")
    tr_idx = np.flatnonzero(train)
    lines += ["", "Training rows per class (with copies): " + ", ".join(
        f"{k}: {int(np.sum(y[tr_idx] == k))}" for k in range(4)) + "; distinct training faces per class: " + ", ".join(
        f"{k}: {len({jobs[i].face.key for i in tr_idx if y[i] == k})}" for k in range(4)) + ".",
        f"Round trip through the library's loaders: same answers on {n_check} + {n_hidden} test rows."]
    check_report.card(NAME, "\n".join(lines))
    log(f"accuracy {acc:.4f} per class {per_class} good frontal flagged {fig['good_flag']:.3f} "
        f"hidden err {fig['hidden_error']:.3f}")
    if old is not None:
        log(f"replaced texts on the same rows: accuracy {old['accuracy']:.4f} per class {old['per_class']} "
            f"good frontal flagged {old['good_flag']:.3f} hidden err {old['hidden_error']:.3f}")
    return acc
