"""Eye appearance: eye state A (0 both closed, 1 both open, 2 one closed or both half closed),
eye state B (0 eyes not visible, 1 visible, 2 too dark to see the iris), the gaze side
classifier and the red-pupil classifier, on the rows the library computes from its two eye
patches (vela_features eyes: face HOG 1512, mirror HOG 1512, pupil redness 1024).

Labels and samples:
- State A: CEW's closed-eye faces and the 300-W faces marked closed are 0; open eyes (UTK, and
  LFW, 300-W, Caltech, ORL and Yale faces whose teacher eye openness is at least 0.24 on both
  eyes) are 1; Yale's winks and the 300-W faces marked one-closed-or-squint are 2, and so are
  pairs made of one closed and one open eye patch (the face row's two halves come from two
  faces; each half is the HOG of one patch, so the pair is what the library computes for such a
  face).
- State B: sunglasses and dark tint (glasses class 3) and hair over the eyes are 0, as are open
  eyes covered by lens glare or strands of hair drawn over them; open eyes are 1; open eyes
  sunk into a deep drawn shadow are 2. Closed eyes stay out.
- Side: the pupil-locating teacher (gaze.py) on open-eyed faces with the head within 15 degrees
  of frontal: irises towards the image's left corners (mean offset <= -0.18 of the eye width)
  is 1, centred irises (|mean offset| <= 0.08) are 0; the mirror rows of the same faces teach the
  other side.
- Red pupil: open-eyed faces of the colour sets as they are and warmly tinted (0), and the same
  faces with flash red eye drawn into the pupils (1); the ten real red-eye photographs of 300-W
  are checked separately.
Eye positions are moved by up to 3 % of the eye distance in training (located eyes are not
exact). FRL's people never train: their neutral portraits measure false alarms.
"""
import os

import numpy as np

from . import catalogue_io, check_data, check_report, gaze, linear_svm, paths, sampling

NAME = "eye_appearance"
MODELS = {"state_a": "eye_state_a", "state_b": "eye_state_b", "side": "eye_side", "red": "eye_red_pupil"}
OUT = os.path.join(paths.WORK, NAME)
SEED = 41
SETS = ["cew_closed_faces_utk_open", "lfw", "300w_afw_helen", "caltech_faces_1999_subset", "orl_faces",
        "yalefaces", "selfies_sunglasses", "cmu_faces_pose_sunglasses", "frl_london_set"]
CAPS = {"lfw": {"train": 1500, "val": 300, "test": 300}}
HOG, PAIR, RED = 756, 1512, 1024
# Colour photographs: the red-pupil classifier learns only from them (grey ones have no redness).
COLOUR_SETS = ("300w_afw_helen", "cew_closed_faces_utk_open", "caltech_faces_1999_subset", "selfies_sunglasses")
OPEN_EAR = 0.24


def glasses_labels():
    from . import glasses
    return glasses.hand_labels(), glasses.class_of


def min_ear(face):
    a, b = face.teacher_value("eye_open_left"), face.teacher_value("eye_open_right")
    return None if a is None or b is None else min(a, b)


def labels_for(face, glasses_class):
    """(state A, state B) of a face as it is; None where unknown."""
    r = face.row
    ear = min_ear(face)
    if glasses_class == 3 or r.get("hair_over_eyes") == "1":
        return None, 0
    if r["eyes"] == "closed":
        return 0, None
    if r["eyes"] == "one_closed_or_squint" or (face.dataset == "yalefaces" and r["subset"] == "wink"):
        return 2, None
    if face.dataset == "yalefaces" and r["subset"] == "sleepy":
        return None, None
    if r["eyes"] == "open_assumed" or (ear is not None and ear >= OPEN_EAR):
        return 1, 1
    return None, None


def select_faces(log):
    labels, class_of = glasses_labels()
    rows = [r for r in catalogue_io.catalogue() if r["dataset"] in SETS and r["split"] in check_data.SPLITS
            and r["kind"] in ("face", "face_crop") and r.get("subset") != "faces_4"]
    rows = check_data.capped(rows, CAPS, SEED)
    faces = [f for f in check_data.faces_with_geometry(rows) if f.eye_distance >= 20]
    import cv2
    for f in faces:
        f.scale = check_data.analysis_scale(f.eye_distance, f.key)
        f.box = np.zeros(4)
        # where the glasses labeller could not judge the face, the set's own marks stand
        g = class_of(f.row, labels if labels.get(f.row["source"]) != "" else {})
        f.state_a, f.state_b = labels_for(f, g)
        f.gaze = None
        if f.state_a == 1 and f.taught is not None and abs(f.teacher_value("yaw_deg")) <= 15 and f.eye_distance >= 40:
            grey = cv2.imread(f.path, cv2.IMREAD_GRAYSCALE)
            f.gaze = gaze.gaze(grey, f.taught) if grey is not None else None
    return faces


def moved(face, rng, amount=0.03):
    d = face.eye_distance * face.scale
    return (face.left * face.scale + rng.uniform(-amount, amount, 2) * d,
            face.right * face.scale + rng.uniform(-amount, amount, 2) * d)


def build(faces, log):
    jobs = []
    for f in faces:
        rng = sampling.rng_for(SEED, f.key)
        train = f.split == "train" and f.dataset != "frl_london_set"
        d = f.eye_distance * f.scale
        eyes = moved(f, rng) if train else None
        jobs.append(check_data.Job(f, f.box, eyes=eyes, tag="plain"))
        if train and f.state_a is not None:
            jobs.append(check_data.Job(f, f.box, flip=True, eyes=moved(f, rng), tag="flip"))
        if f.state_a == 1 and f.dataset != "frl_london_set":
            seed = int(rng.integers(1, 2 ** 31))
            jobs.append(check_data.Job(f, f.box, eyes=eyes, augment=f"redeye:{d * rng.uniform(0.045, 0.09):.1f}+seed:{seed}",
                                       tag="redeye"))
            if f.dataset in COLOUR_SETS:
                # flash photographs are often warm: the same face tinted, with and without red eye
                tint = f"tint:{rng.uniform(0.7, 1.0):.2f}:{rng.uniform(0.8, 1.0):.2f}:{rng.uniform(1.0, 1.25):.2f}"
                jobs.append(check_data.Job(f, f.box, eyes=eyes, augment=tint, tag="tinted"))
                jobs.append(check_data.Job(f, f.box, eyes=eyes, tag="redeye",
                                           augment=f"{tint}+redeye:{d * rng.uniform(0.045, 0.09):.1f}+seed:{seed + 1}"))
            cover = rng.choice(["glare", "hair"])
            step = f"glare:{d * rng.uniform(0.1, 0.16):.1f}" if cover == "glare" else f"hair:{int(rng.integers(3, 6))}"
            jobs.append(check_data.Job(f, f.box, eyes=eyes, augment=f"{step}+seed:{seed}", tag="covered"))
            jobs.append(check_data.Job(f, f.box, eyes=eyes, augment=f"shadow:{rng.uniform(0.1, 0.25):.2f}",
                                       tag="shadow"))
    x = check_data.feature_rows("eyes", jobs, OUT, "all", log)
    return jobs, x


def mixed_pairs(x, closed_idx, open_idx, rng, count):
    """Face rows of one closed and one open eye (each half from another face)."""
    rows = []
    for k in range(count):
        c, o = rng.choice(closed_idx), rng.choice(open_idx)
        if k % 2 == 0:
            rows.append(np.r_[x[c, :HOG], x[o, HOG:PAIR]])
        else:
            rows.append(np.r_[x[o, :HOG], x[c, HOG:PAIR]])
    return np.array(rows, np.float32)


def fit_ovr(rows, labels, x_val, y_val, classes, log, name):
    """One-vs-rest linear machines, C chosen by validation accuracy."""
    from sklearn.svm import LinearSVC
    best = None
    for c in (0.003, 0.01, 0.03):
        m = LinearSVC(C=c, class_weight="balanced", max_iter=30000, random_state=SEED).fit(rows, labels)
        acc = float(np.mean(m.predict(x_val) == y_val))
        log(f"{name}: C={c} validation accuracy {acc:.4f}")
        if best is None or acc > best[0]:
            best = (acc, m)
    m = best[1]
    order = [list(m.classes_).index(k) for k in classes]
    return m.coef_[order].astype(np.float64), m.intercept_[order].astype(np.float64)


def predict_ovr(v, c, rows):
    return np.argmax(rows @ v.T + c, axis=1)


def main(log=print):
    faces = select_faces(log)
    jobs, x = build(faces, log)
    rng = sampling.rng_for(SEED, "pairs")
    split = np.array([j.face.split for j in jobs])
    tag = np.array([j.tag for j in jobs])
    frl = np.array([j.face.dataset == "frl_london_set" for j in jobs])
    good = frl & np.array([j.face.row["subset"] == "neutral_front" for j in jobs]) & (tag == "plain")
    ok = ~np.isnan(x[:, 0])
    sa = np.array([-1 if j.face.state_a is None else j.face.state_a for j in jobs])
    sb = np.array([-1 if j.face.state_b is None else j.face.state_b for j in jobs])
    sets = {s: (split == s) & ok & ~frl for s in check_data.SPLITS}
    base = np.isin(tag, ("plain", "flip"))
    texts, figures = {}, {}

    # State A: real rows plus mixed pairs.
    def a_rows(s, mixed_count):
        idx = np.flatnonzero(sets[s] & base & (sa >= 0))
        closed = np.flatnonzero(sets[s] & base & (sa == 0))
        opened = np.flatnonzero(sets[s] & base & (sa == 1))
        mixed = mixed_pairs(x, closed, opened, rng, mixed_count)
        return np.r_[x[idx, :PAIR], mixed], np.r_[sa[idx], np.full(len(mixed), 2)], len(mixed)
    xa, ya, _ = a_rows("train", 5000)
    xav, yav, _ = a_rows("val", 300)
    xat, yat, n_mixed_test = a_rows("test", 300)
    v, c = fit_ovr(xa, ya, xav, yav, [0, 1, 2], log, "state A")
    # Open eyes must rarely read as closed: lower class 0 until at most 2 % of open validation rows take it.
    sv = xav @ v.T + c
    opened = yav == 1
    margin = sv[opened, 0] - np.max(sv[opened][:, 1:], axis=1)
    c[0] -= max(0.0, float(np.quantile(margin, 0.98)))
    texts["state_a"] = linear_svm.one_vs_rest_text(v, c, [0, 1, 2], svm_type="NU_SVC")
    pa = predict_ovr(v, c, xat)
    figures["A"] = dict(acc=float(np.mean(pa == yat)), per=[float(np.mean(pa[yat == k] == k)) for k in range(3)],
                        open_as_closed=float(np.mean(pa[yat == 1] == 0)), n=[int(np.sum(yat == k)) for k in range(3)],
                        mixed=n_mixed_test)

    # State B.
    b_tags = {"plain": None, "flip": None, "covered": 0, "shadow": 2}
    def b_rows(s):
        rows, labels = [], []
        for t, forced in b_tags.items():
            idx = np.flatnonzero(sets[s] & (tag == t) & ((sb >= 0) if forced is None else (sa == 1)))
            rows.append(x[idx, :PAIR])
            labels.append(sb[idx] if forced is None else np.full(len(idx), forced))
        return np.vstack(rows), np.concatenate(labels)
    xb, yb = b_rows("train")
    # real hidden eyes (sunglasses, hair) count twice: the drawn covers outnumber them
    real = np.flatnonzero(sets["train"] & np.isin(tag, ("plain", "flip")) & (sb == 0))
    xb, yb = np.vstack([xb, x[real, :PAIR]]), np.r_[yb, np.zeros(len(real), int)]
    xbv, ybv = b_rows("val")
    xbt, ybt = b_rows("test")
    v, c = fit_ovr(xb, yb, xbv, ybv, [0, 1, 2], log, "state B")
    sv = xbv @ v.T + c
    visible = ybv == 1
    for k in (0, 2):
        margin = sv[visible, k] - sv[visible, 1]
        c[k] -= max(0.0, float(np.quantile(margin, 0.97)))
    texts["state_b"] = linear_svm.one_vs_rest_text(v, c, [0, 1, 2], svm_type="NU_SVC")
    pb = predict_ovr(v, c, xbt)
    real0 = np.flatnonzero(sets["test"] & (tag == "plain") & (sb == 0))
    figures["B"] = dict(acc=float(np.mean(pb == ybt)), per=[float(np.mean(pb[ybt == k] == k)) for k in range(3)],
                        n=[int(np.sum(ybt == k)) for k in range(3)],
                        real_hidden=float(np.mean(predict_ovr(v, c, x[real0, :PAIR]) == 0)), n_real=len(real0))

    # Side: face rows of left gazes and mirror rows of right gazes are 1.
    def side_rows(s):
        rows, labels, centred = [], [], []
        for i in np.flatnonzero(sets[s] & (tag == "plain")):
            g = jobs[i].face.gaze
            if g is None:
                continue
            m = float(np.mean(g))
            if abs(m) <= 0.08:
                rows += [x[i, :PAIR], x[i, PAIR:2 * PAIR]]
                labels += [0, 0]
                centred += [True, True]
            elif m <= -0.18 and max(g) < -0.1:
                rows += [x[i, :PAIR], x[i, PAIR:2 * PAIR]]
                labels += [1, 0]
                centred += [False, False]
            elif m >= 0.18 and min(g) > 0.1:
                rows += [x[i, :PAIR], x[i, PAIR:2 * PAIR]]
                labels += [0, 1]
                centred += [False, False]
        return np.array(rows, np.float32), np.array(labels), np.array(centred)
    xs, ys, _ = side_rows("train")
    xsv, ysv, csv_ = side_rows("val")
    xst, yst, cst = side_rows("test")
    w, b, cs = linear_svm.fit_binary(xs, ys, xsv, ysv, log, "side", SEED, frontal=csv_)
    texts["side"] = linear_svm.binary_text(w, b, svm_type="NU_SVC")
    st = xst @ w + b > 0
    figures["side"] = dict(err=float(np.mean(st != (yst == 1))), n=len(yst), n_pos=int(yst.sum()),
                           centred_flagged=float(np.mean(st[cst])), turned_found=float(np.mean(st[yst == 1])),
                           n_train=len(ys), n_train_pos=int(ys.sum()))

    # Red pupil.
    colour = np.array([j.face.dataset in COLOUR_SETS for j in jobs])

    def red_rows(s):
        plain_idx = np.flatnonzero(sets[s] & np.isin(tag, ("plain", "tinted")) & (sa == 1) & colour)
        red_idx = np.flatnonzero(sets[s] & (tag == "redeye") & colour)
        return (np.r_[x[plain_idx, 2 * PAIR:], x[red_idx, 2 * PAIR:]],
                np.r_[np.zeros(len(plain_idx), int), np.ones(len(red_idx), int)])
    xr, yr = red_rows("train")
    xrv, yrv = red_rows("val")
    xrt, yrt = red_rows("test")
    # redness values run to +-255: fitted in units of 128
    w, b, cr = linear_svm.fit_binary(xr, yr, xrv, yrv, log, "red pupil", SEED, max_false=0.01, unit=128.0)
    texts["red"] = linear_svm.binary_text(w, b, c=cr)
    rt = xrt @ w + b > 0
    real_red = np.flatnonzero((np.array([j.face.row.get("red_eye") == "1" for j in jobs])) & (tag == "plain") & ok)
    figures["red"] = dict(err=float(np.mean(rt != (yrt == 1))), n=len(yrt), fa=float(np.mean(rt[yrt == 0])),
                          found=float(np.mean(rt[yrt == 1])),
                          real=(int(np.sum(x[real_red, 2 * PAIR:] @ w + b > 0)), len(real_red)))

    # Good frontal photographs: every bit.
    g = np.flatnonzero(good & ok)
    texts_eval = {k: texts[k] for k in texts}
    la, _ = linear_svm.predict(texts_eval["state_a"], x[g, :PAIR])
    lb, _ = linear_svm.predict(texts_eval["state_b"], x[g, :PAIR])
    lsf, _ = linear_svm.predict(texts_eval["side"], x[g, :PAIR])
    lsm, _ = linear_svm.predict(texts_eval["side"], x[g, PAIR:2 * PAIR])
    lr, dr = linear_svm.predict(texts_eval["red"], x[g, 2 * PAIR:])
    good_bits = {"A0": float(np.mean(la == 0)), "A2": float(np.mean(la == 2)), "B0": float(np.mean(lb == 0)),
                 "B2": float(np.mean(lb == 2)), "side": float(np.mean(lsf != lsm)), "red": float(np.mean(dr < 0))}
    any_bit = float(np.mean((la != 1) | (lb != 1) | (lsf != lsm) | (dr < 0)))

    test_rows = {"state_a": xat, "state_b": xbt, "side": xst, "red": xrt}
    statement = check_report.write_models(texts, MODELS, None, test_rows)
    fa, fb, fs, fr = figures["A"], figures["B"], figures["side"], figures["red"]
    lines = [f"Trained at {check_report.commit_id()}. Linear machines on the rows the library cuts from its two "
             "64 × 32 eye patches (eyes 100 patch pixels apart; `vela_features eyes`): state A and state B "
             "(three classes, one-vs-rest weights written as the library's one-vs-one NU-SVC text), gaze side "
             "(two classes, NU-SVC text) on the 1512 HOG values, red pupil (C-SVC) on the 1024 redness values.", "",
             "| classifier (test split) | figure | target |", "|---|---|---|",
             f"| state A, 3-class accuracy ({fa['n'][0]} closed / {fa['n'][1]} open / {fa['n'][2]} one closed, "
             f"{fa['mixed']} of them made from two faces) | {fa['acc']:.1%}; per class "
             f"{', '.join(f'{v:.1%}' for v in fa['per'])} | ≥ 90 % |",
             f"| state A, open eyes called 0 | {fa['open_as_closed']:.1%} | ≤ 3 % |",
             f"| state B, 3-class accuracy ({fb['n'][0]} hidden / {fb['n'][1]} visible / {fb['n'][2]} dark; hidden "
             f"and dark partly drawn) | {fb['acc']:.1%}; per class {', '.join(f'{v:.1%}' for v in fb['per'])} | ≥ 90 % |",
             f"| state B, real hidden eyes (sunglasses, hair) called 0 | {fb['real_hidden']:.1%} of {fb['n_real']} | |",
             f"| side, error on face and mirror rows ({fs['n']} rows, {fs['n_pos']} turned) | {fs['err']:.1%}; turned "
             f"found {fs['turned_found']:.1%}, centred flagged {fs['centred_flagged']:.1%} | ≤ 10 % |",
             f"| red pupil, error ({fr['n']} rows) | {fr['err']:.1%}; drawn red eye found {fr['found']:.1%}, plain "
             f"pupils flagged {fr['fa']:.1%} | ≤ 5 % |",
             f"| red pupil, real red-eye photographs (300-W) | {fr['real'][0]} of {fr['real'][1]} found | found |", "",
             f"Good frontal photographs (FRL neutral, {len(g)} portraits, never trained on): "
             + ", ".join(f"{k} {v:.1%}" for k, v in good_bits.items()) + f"; any eye-appearance bit {any_bit:.1%} "
             "(target ≤ 5 % each).", "",
             f"Gaze training rows: {fs['n_train']} ({fs['n_train_pos']} turned), from the pupil teacher.",
             f"Round trip through the library's loaders: {statement}."]
    check_report.card(NAME, "\n".join(lines))
    log(str(figures) + " good " + str(good_bits) + f" any {any_bit:.3f}")
    return figures
