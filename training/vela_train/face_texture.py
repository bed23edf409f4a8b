"""Face texture: the spatial network (590-4-1) and the multi-scale network (236-10-10-1), RELU2
hidden layers and tanh output, on the LBP rows the library computes from its 512 x 512 normalised
face (vela_features texture). +1: the natural skin texture of a camera capture at adequate
resolution; -1: the same faces degraded.

Positives: real faces whose eyes are at least 45 px apart, as they are, with mild camera-like
variation (brightness, contrast, ordinary JPEG compression, mirror image, eye points moved by up
to 1.5 % of their distance). Negatives: the same faces after one of eight degradations, with
strengths relative to the face size: defocus blur, motion blur, beauty smoothing (bilateral,
twice), JPEG quality 5-20, 3-5x down-then-up scaling, print halftone, screen moire, heavy noise.
"""
import os

import numpy as np

from . import catalogue_io, check_data, check_report, my_nn, nets, paths, roundtrip, sampling

NAME = "face_texture"
MODELS = {"spatial": "texture_spatial", "multiscale": "texture_multiscale"}
OUT = os.path.join(paths.WORK, NAME)
SEED = 31
SETS = ["frl_london_set", "300w_afw_helen", "caltech_faces_1999_subset", "yalefaces", "cew_closed_faces_utk_open", "lfw"]
CAPS = {"lfw": {"train": 600, "val": 150, "test": 150}, "cew_closed_faces_utk_open": {"train": 500, "val": 100, "test": 100}}
MIN_EYE_DISTANCE = 45
DEGRADATIONS = ["gblur", "motion", "bilateral", "jpeg", "downup", "halftone", "moire", "noise"]
MULTI, SPATIAL = 236, 590


def degradation(kind, eye_distance, rng):
    k = eye_distance / 60.0
    seed = int(rng.integers(1, 2 ** 31))
    if kind == "gblur":
        step = f"gblur:{k * rng.uniform(1.2, 3.0):.2f}"
    elif kind == "motion":
        step = f"motion:{max(3.0, k * rng.uniform(5, 14)):.1f}:{rng.uniform(0, 180):.0f}"
    elif kind == "bilateral":
        step = f"bilateral:{rng.uniform(25, 60):.0f}:{max(2.0, k * rng.uniform(3, 8)):.1f}"
    elif kind == "jpeg":
        step = f"jpeg:{int(rng.integers(5, 21))}"
    elif kind == "downup":
        step = f"downup:{rng.uniform(3, 5):.2f}"
    elif kind == "halftone":
        step = f"halftone:{max(3.0, k * rng.uniform(3, 6)):.1f}"
    elif kind == "moire":
        step = f"moire:{rng.uniform(3, 6):.1f}"
    else:
        step = f"noise:{rng.uniform(18, 40):.1f}"
    return f"{step}+seed:{seed}"


def camera_variation(rng):
    steps = [f"gamma:{rng.uniform(0.85, 1.2):.3f}", f"gain:{rng.uniform(0.9, 1.1):.3f}"]
    if rng.uniform() < 0.5:
        steps.append(f"jpeg:{int(rng.integers(75, 96))}")
    return "+".join(steps)


def moved_eyes(face, rng):
    d = face.eye_distance * face.scale
    left = face.left * face.scale + rng.uniform(-0.015, 0.015, 2) * d
    right = face.right * face.scale + rng.uniform(-0.015, 0.015, 2) * d
    return left, right


def select_faces(log):
    rows = [r for r in catalogue_io.catalogue() if r["dataset"] in SETS and r["split"] in check_data.SPLITS
            and r["kind"] in ("face", "face_crop")]
    rows = [r for r in rows if r["dataset"] != "cew_closed_faces_utk_open" or r["subset"] == "OpenFace_UTK"]
    rows = check_data.capped(rows, CAPS, SEED)
    faces = [f for f in check_data.faces_with_geometry(rows) if f.eye_distance >= MIN_EYE_DISTANCE]
    for f in faces:
        f.scale = 1.0   # the check sees the photograph as it is
        f.box = np.zeros(4)
    log(f"{len(faces)} faces with eyes at least {MIN_EYE_DISTANCE} px apart")
    return faces


def build(faces, log):
    jobs, labels, kinds = [], [], []
    for f in faces:
        rng = sampling.rng_for(SEED, f.key)
        d = f.eye_distance
        if f.split == "train":
            jobs.append(check_data.Job(f, f.box, tag="plain"))
            jobs.append(check_data.Job(f, f.box, flip=True, augment=camera_variation(rng), eyes=moved_eyes(f, rng)))
            labels += [1, 1]
            kinds += ["real", "real"]
            for kind in rng.choice(DEGRADATIONS, 3, replace=False):
                jobs.append(check_data.Job(f, f.box, flip=bool(rng.integers(2)), augment=degradation(kind, d, rng),
                                           eyes=None))
                labels.append(-1)
                kinds.append(kind)
        else:
            jobs.append(check_data.Job(f, f.box, tag="plain"))
            labels.append(1)
            kinds.append("real")
            for kind in DEGRADATIONS:
                jobs.append(check_data.Job(f, f.box, augment=degradation(kind, d, rng)))
                labels.append(-1)
                kinds.append(kind)
    x = check_data.feature_rows("texture", jobs, OUT, "all", log)
    return jobs, x, np.array(labels, np.float32), np.array(kinds)


def unit(out):
    return (out + 1.0) * 0.5


PASS_MARK = 0.5   # the vela tool fails the texture requirement below this score


def pass_mark_line(score, test, kinds):
    """Both classes at the tool's pass mark: real faces that pass it, degraded ones that fail it."""
    real = test & (kinds == "real")
    degraded = test & (kinds != "real")
    parts = [f"{k} {np.mean(score[test & (kinds == k)] < PASS_MARK):.1%}" for k in DEGRADATIONS]
    return (f"At the vela tool's pass mark {PASS_MARK}: real test faces pass {np.mean(score[real] >= PASS_MARK):.1%} "
            f"({int(real.sum())}), degraded test faces fail {np.mean(score[degraded] < PASS_MARK):.1%} "
            f"({int(degraded.sum())}; " + ", ".join(parts) + ").")


def main(log=print):
    from sklearn.metrics import roc_auc_score
    faces = select_faces(log)
    jobs, x, y, kinds = build(faces, log)
    split = np.array([j.face.split for j in jobs])
    ok = ~np.isnan(x[:, 0])
    tr, va, te = (split == "train") & ok, (split == "val") & ok, (split == "test") & ok
    multi, spatial = x[:, :MULTI], x[:, MULTI:]
    nets_ = {}
    nets_["multiscale"] = nets.train([MULTI, 10, 10, 1], multi[tr], y[tr], seed=SEED, epochs=60, weight_decay=1e-4,
                                     x_val=multi[va], y_val=y[va], log=log)
    nets_["spatial"] = nets.train([SPATIAL, 4, 1], spatial[tr], y[tr], seed=SEED, epochs=60, weight_decay=1e-4,
                                  x_val=spatial[va], y_val=y[va], log=log)
    a = unit(nets_["spatial"].predict(spatial)[:, 0])
    b = unit(nets_["multiscale"].predict(multi)[:, 0])
    score = np.maximum(a, b)
    auc = float(roc_auc_score(y[te] > 0, score[te]))
    auc_a = float(roc_auc_score(y[te] > 0, a[te]))
    auc_b = float(roc_auc_score(y[te] > 0, b[te]))
    pos = te & (y > 0)
    mean_good = float(np.mean(score[pos]))
    per_kind = {}
    for kind in DEGRADATIONS:
        m = te & (kinds == kind)
        per_kind[kind] = (float(roc_auc_score(np.r_[np.ones(pos.sum()), np.zeros(m.sum())],
                                              np.r_[score[pos], score[m]])), float(np.mean(score[m])))
    ds = np.array([j.face.dataset for j in jobs])
    per_set = {d: (int(np.sum(pos & (ds == d))), float(np.mean(score[pos & (ds == d)])))
               for d in sorted(set(ds[pos]))}

    diffs = []
    for key, net in nets_.items():
        rows = (spatial if key == "spatial" else multi)[te]
        diffs.append(roundtrip.check_network(MODELS[key], my_nn.to_text(net), rows, net.predict(rows)))
    os.makedirs(paths.MODELS, exist_ok=True)
    for key, net in nets_.items():
        with open(os.path.join(paths.MODELS, f"{MODELS[key]}.xml"), "w") as f:
            f.write(my_nn.to_text(net))

    n_faces = {s: len({j.face.key for j, sp in zip(jobs, split) if sp == s}) for s in check_data.SPLITS}
    lines = [f"Trained at {check_report.commit_id()}. Networks 590-4-1 (spatial) and 236-10-10-1 (multi-scale), "
             "RELU2 hidden, tanh output, seeded torch training on the rows the library computes from its 512 × 512 "
             "normalised face; the score is the greater of the two outputs mapped to 0–1.", "",
             f"Faces (eyes ≥ {MIN_EYE_DISTANCE} px apart): train {n_faces['train']}, val {n_faces['val']}, "
             f"test {n_faces['test']} (person-disjoint where identities exist); each training face twice as it is "
             "(once mirrored with camera-like changes) and three times degraded; each test face once as it is and once "
             "per degradation.", "",
             f"Test split: **AUC {auc:.4f}** (target ≥ 0.97; spatial network alone {auc_a:.4f}, multi-scale alone "
             f"{auc_b:.4f}); **mean score of the real test faces {mean_good:.3f}** (target ≥ 0.7).", "",
             "| degradation (test) | AUC against the real faces | mean score |", "|---|---|---|"]
    for kind, (v, m) in per_kind.items():
        lines.append(f"| {kind} | {v:.4f} | {m:.3f} |")
    lines += ["", pass_mark_line(score, te, kinds)]
    lines += ["", "Mean score of the real test faces per data set: " + ", ".join(
        f"{d} {m:.3f} ({n})" for d, (n, m) in per_set.items()) + ".", "",
        f"Round trip through the library's network engine: max |Δ| = {max(diffs):.2e}."]
    check_report.card(NAME, "\n".join(lines))
    log(f"auc {auc:.4f} (spatial {auc_a:.4f}, multi {auc_b:.4f}) mean good {mean_good:.3f} per kind {per_kind}")
    return auc
