"""The eye and mouth search models: eye-window network (885-5-1), mid-face network (708-2-1),
mouth-window network (885-4-1), mouth-state networks 1-3 (885-1 each, one against the rest) and
the eye-patch classifier (linear SVM on 756 HOG values).

Every sample is what the library's search looks at: windows of the 269 (eyes) and 216
(mid-face) resamplings of a face box the library's own detector produced, and of the mouth
patch the library cuts below the eyes, described by the library's own code (vela_features).

- Window networks: windows whose centre lies within R_POS crop pixels of the true point are
  positive, windows R_NEG and more away negative (half of them near the point, half anywhere
  in the search area), the ring between is left out. A first model then runs the library's
  own search over the training faces and every window it accepts R_NEG or more from the point
  joins the negatives (mined hard negatives) for the second round.
- The acceptance radius matters beyond the window itself: an eye's confidence is the depth of
  its accepted area (weighted by the prior) / 6 - 1/3, so confidence 0.5 needs an accepted disc
  about 6 crop pixels deep; the mouth's confidence is the depth / 6, 0.5 at 3 patch pixels.
  The output bias of the eye network is moved after training by the smallest step at which
  the library's search finds both eyes on at least 95 % of good frontal validation faces.
"""
import collections
import os
import time

import numpy as np

from . import face_points as fp
from . import check_report, my_nn, nets, paths, report, roundtrip, svm_text
from .sampling import CANDIDATE_ON_FACE, on_face, unit_hash

EYE_CROP = 269
MID_CROP = 216
EYE_AREA = (104, 145)          # window positions of an eye region (x < 104, y < 145)
MID_AREA = (152, 184)          # window positions of the 216 crop
MOUTH_WINDOW = (60, 30)

# Radii in crop (or patch) pixels: positives within R_POS, negatives from R_NEG.
EYE_R = (6.0, 10.0)            # eye distance in the 269 crop is about 100 px
EYE_NEAR = (10, 15.0)          # second-round windows per eye drawn evenly in radius up to 15 px
MID_R = (4.0, 12.0)            # about 80 px in the 216 crop
MOUTH_R = (4.0, 10.0)          # 53.3 px eye distance in the mouth patch; confidence 0.5 needs depth 3

MODEL_NAMES = ["eye_window", "mid_face", "mouth_window", "mouth_state_1", "mouth_state_2", "mouth_state_3",
               "eye_patch"]


def log_to(log, name):
    return lambda m: log(f"[{name}] {m}")


# ---------------------------------------------------------------------------------------------
# Window positions


def positions(target, area, rng, n_pos, n_neg, r_pos, r_neg, near=3.0):
    """Window positions (x, y, label, distance): up to n_pos within r_pos of the target, n_neg
    at r_neg and beyond (half in the ring up to near * r_neg, half anywhere in the area)."""
    tx, ty = target
    w, h = area
    out = []
    cand = [(x, y) for x in range(int(np.floor(tx - r_pos)), int(np.ceil(tx + r_pos)) + 1)
            for y in range(int(np.floor(ty - r_pos)), int(np.ceil(ty + r_pos)) + 1)
            if 0 <= x < w and 0 <= y < h and np.hypot(x - tx, y - ty) <= r_pos]
    if cand:
        pick = rng.choice(len(cand), size=min(n_pos, len(cand)), replace=False)
        out += [(cand[i][0], cand[i][1], 1, float(np.hypot(cand[i][0] - tx, cand[i][1] - ty))) for i in pick]
    tries = 0
    negs = []
    while len(negs) < n_neg and tries < 50 * n_neg:
        tries += 1
        if len(negs) < n_neg // 2:
            a, r = rng.uniform(0, 2 * np.pi), rng.uniform(r_neg, near * r_neg)
            x, y = int(round(tx + r * np.cos(a))), int(round(ty + r * np.sin(a)))
        else:
            x, y = int(rng.integers(0, w)), int(rng.integers(0, h))
        d = float(np.hypot(x - tx, y - ty))
        if 0 <= x < w and 0 <= y < h and d >= r_neg:
            negs.append((x, y, -1, d))
    return out + negs


def eye_targets(face, box):
    """Window positions whose centre is on each eye: left region, mirrored right region."""
    cl = fp.to_crop(face["left"], box, EYE_CROP)
    cr = fp.to_crop(face["right"], box, EYE_CROP)
    return {0: (cl[0] - 30, cl[1] - 31), 1: (237 - cr[0], cr[1] - 31)}


def mid_target(face, box):
    c = fp.to_crop(face["nose"], box, MID_CROP)
    return (c[0] - 32, c[1] - 32)


def inside(t, area, margin=0):
    return -margin <= t[0] < area[0] + margin and -margin <= t[1] < area[1] + margin


def box_cols(face, box):
    return [face["path"], f"{face['scale']:.6f}"] + [int(v) for v in box]


# ---------------------------------------------------------------------------------------------
# Training helpers


def train_net(sizes, x, y, split, log, epochs=12, seed=1, weight_decay=1e-4, class_weight=None):
    tr, va = split == "train", split == "val"
    return nets.train(sizes, x[tr], y[tr], seed=seed, epochs=epochs, batch=512, lr=2e-3, weight_decay=weight_decay,
                      class_weight=class_weight, x_val=x[va], y_val=y[va], log=log)


def write_network(name, net, check_rows, log):
    text = my_nn.to_text(net)
    diff = roundtrip.check_network(name, text, check_rows, net.predict(check_rows))
    with open(os.path.join(paths.MODELS, f"{name}.xml"), "w") as f:
        f.write(text)
    log(f"wrote models/{name}.xml ({len(text)} bytes), round trip max |diff| {diff:.2e}")
    return diff


def save_candidate(name, net):
    path = os.path.join(fp.OUT, f"{name}_candidate.xml")
    with open(path, "w") as f:
        f.write(my_nn.to_text(net))
    return path


def window_metrics(net, x, y, dist, split, r_neg):
    m = split == "test"
    out = net.predict(x[m])[:, 0]
    pos, neg = y[m] > 0, y[m] < 0
    return dict(pos=int(pos.sum()), neg=int(neg.sum()), kept=float(np.mean(out[pos] > 0)),
                rejected=float(np.mean(out[neg] <= 0)),
                rejected_near=float(np.mean(out[neg & (dist[m] < 3 * r_neg)] <= 0)))


# ---------------------------------------------------------------------------------------------
# The window networks: one routine, three searches


class WindowTask:
    """What differs between the eye, mid-face and mouth window networks.

    setups: the searches one model learns from, each (face, list columns up to the window,
    target window position, search area, split); `columns`: the tool's list header without the
    window columns; `accepts(setups, model)`: the mined windows as (setup index, wx, wy)."""

    def __init__(self, name, sizes, rows_command, columns, window_columns, radii, setups, accepts, n_pos=5, n_neg=15,
                 near=(0, 0.0)):
        self.name, self.sizes, self.rows_command, self.columns = name, sizes, rows_command, columns
        self.window_columns, self.radii, self.setups, self.accepts = window_columns, radii, setups, accepts
        self.n_pos, self.n_neg = n_pos, n_neg
        # (count, radius): windows per training or validation search drawn evenly in radius around
        # the target for the second round, labelled by the same radii (the ring between left out).
        self.near = near

    def features(self, rows, tag):
        return fp.run_tool(self.rows_command, self.columns + self.window_columns, rows, f"{self.name}_{tag}")


def near_windows(task):
    """The second round's windows close to the target: `task.near[0]` per training or validation
    search at a radius drawn evenly up to `task.near[1]` (so the rim of the positive disc and the
    first negatives are sampled as densely as its middle), labelled +1 within R_POS, -1 from R_NEG."""
    count, radius = task.near
    rows, label, dist, split = [], [], [], []
    r_pos, r_neg = task.radii
    for k, (face, cols, (tx, ty), (w, h), sp) in enumerate(task.setups):
        if sp == "test" or not count:
            continue
        rng = fp.rng(f"{task.name}_near", face["key"], k)
        drawn, tries = 0, 0
        while drawn < count and tries < 20 * count:
            tries += 1
            r, a = rng.uniform(0, radius), rng.uniform(0, 2 * np.pi)
            x, y = int(round(tx + r * np.cos(a))), int(round(ty + r * np.sin(a)))
            if not (0 <= x < w and 0 <= y < h):
                continue
            drawn += 1
            d = float(np.hypot(x - tx, y - ty))
            if r_pos < d < r_neg:
                continue
            rows.append(cols + [x, y])
            label.append(1.0 if d <= r_pos else -1.0)
            dist.append(d)
            split.append(sp)
    return rows, np.array(label, np.float32), np.array(dist, np.float32), np.array(split)


def far_hits(hits, target, r_neg, rng, cap):
    """Up to `cap` accepted windows (wx, wy) at r_neg and beyond from the target, with their distances."""
    far = [(wx, wy, float(np.hypot(wx - target[0], wy - target[1]))) for wx, wy in hits]
    far = [h for h in far if h[2] >= r_neg]
    return [far[i] for i in rng.permutation(len(far))[:cap]]


def first_round(task, x, y, split, log):
    """The first model, trained on the sampled windows; seeded, so a rerun on the same windows
    (the same tool rows) reuses the text it saved last time."""
    key_file = os.path.join(fp.OUT, f"{task.name}_windows.key")
    stamp = os.path.join(fp.OUT, f"{task.name}_candidate.key")
    path = os.path.join(fp.OUT, f"{task.name}_candidate.xml")
    key = open(key_file).read() + repr(task.sizes) if os.path.exists(key_file) else None
    if key and os.path.exists(path) and os.path.exists(stamp) and open(stamp).read() == key:
        log("first model: the one trained on the same windows last time")
        with open(path) as f:
            return my_nn.from_text(f.read())
    net = train_net(task.sizes, x, y, split, log)
    save_candidate(task.name, net)
    if key:
        with open(stamp, "w") as f:
            f.write(key)
    return net


def train_windows(task, log, mine_faces=2500):
    """Samples, features, a first model, mined hard negatives, the second model."""
    rows, label, dist, split = [], [], [], []
    for k, (face, cols, target, area, sp) in enumerate(task.setups):
        for x, y, lab, d in positions(target, area, fp.rng(task.name, face["key"], k), task.n_pos, task.n_neg,
                                      *task.radii):
            rows.append(cols + [x, y])
            label.append(lab)
            dist.append(d)
            split.append(sp)
    x = task.features(rows, "windows")
    y, dist, split = np.array(label, np.float32), np.array(dist, np.float32), np.array(split)
    log(f"windows: {len(y)} ({int((y > 0).sum())} positive) from {len(task.setups)} searches")
    net = first_round(task, x, y, split, log)

    train_idx = [k for k, s in enumerate(task.setups) if s[4] == "train"]
    train_idx = sorted(train_idx, key=lambda k: unit_hash(fp.SEED, task.name, k))[:mine_faces]
    hits = collections.defaultdict(list)
    for j, wx, wy in task.accepts([task.setups[k] for k in train_idx], save_candidate(task.name, net)):
        hits[train_idx[int(j)]].append((int(wx), int(wy)))
    mrows, mdist = [], []
    for k, h in hits.items():
        for wx, wy, d in far_hits(h, task.setups[k][2], task.radii[1], fp.rng(task.name, "mine", k), 30):
            mrows.append(task.setups[k][1] + [wx, wy])
            mdist.append(d)
    log(f"mined hard negatives: {len(mrows)} from {len(hits)} training searches")
    if mrows:
        x = np.vstack([x, task.features(mrows, "mined")])
        y = np.concatenate([y, -np.ones(len(mrows), np.float32)])
        split = np.concatenate([split, np.array(["train"] * len(mrows))])
        dist = np.concatenate([dist, np.array(mdist, np.float32)])
    nrows, ny, ndist, nsplit = near_windows(task)
    if nrows:
        log(f"near windows: {len(nrows)} ({int((ny > 0).sum())} positive) within {task.near[1]:g} px")
        x = np.vstack([x, task.features(nrows, "near")])
        y, dist, split = np.concatenate([y, ny]), np.concatenate([dist, ndist]), np.concatenate([split, nsplit])
    if mrows or nrows:
        net = train_net(task.sizes, x, y, split, log)
    metrics = window_metrics(net, x, y, dist, split, task.radii[1])
    metrics.update(mined=len(mrows), near=len(nrows), windows=len(y), searches=len(task.setups))
    return net, metrics, x[split == "test"][:2000]


# ---------------------------------------------------------------------------------------------
# Eye windows


def eye_accepts(faces, model_path, tag, with_mid=None):
    """The tool's eye-accepts rows for the faces' first boxes."""
    lst = [box_cols(f, f["boxes"][0]) for f in faces]
    extra = [model_path] + ([with_mid] if with_mid else [])
    return fp.run_tool("eye-accepts", ["path", "scale", "x", "y", "w", "h"], lst, tag, extra)


def eye_task(faces):
    """Both eyes of every face with visible eyes (not behind sunglasses); the right eye in the
    mirrored region."""
    setups = []
    for f in faces:
        if not f["boxes"] or f["eyes"] == "hidden" or f["glasses"] == "3":
            continue
        box = f["boxes"][0]
        for region, t in eye_targets(f, box).items():
            if inside(t, EYE_AREA, 4):
                setups.append((f, box_cols(f, box) + [region], t, EYE_AREA, f["split"]))

    def accepts(chosen, model):
        # One search per face covers both regions: run each face once, keep its setups' region.
        faces_of = list(dict.fromkeys(id(s[0]) for s in chosen))
        face_by_id = {id(s[0]): s[0] for s in chosen}
        index = {fid: i for i, fid in enumerate(faces_of)}
        rows = eye_accepts([face_by_id[fid] for fid in faces_of], model, "eye_window_mine")
        setup_of = {(index[id(s[0])], s[1][-1]): j for j, s in enumerate(chosen)}
        return [(setup_of[(int(fi), int(r))], wx, wy) for fi, r, wx, wy, _ in rows if (int(fi), int(r)) in setup_of]

    return WindowTask("eye_window", [885, 5, 1], "eye-windows", ["path", "scale", "x", "y", "w", "h", "region"],
                      ["wx", "wy"], EYE_R, setups, accepts, near=EYE_NEAR)


def validation_faces(faces, n=600):
    """A fixed draw of validation faces with visible eyes (sunglasses selfies left out)."""
    val = [f for f in faces if f["split"] == "val" and f["boxes"] and f["dataset"] != "selfies_sunglasses"]
    return sorted(val, key=lambda f: unit_hash(5, f["key"]))[:n]


def deepen(net, faces_val, name, log, most_not_found=0.05, steps=tuple(np.round(np.arange(0.0, 1.55, 0.1), 1))):
    """The smallest output-bias shift (in units of the tanh's input) at which the library's own
    search on good frontal validation faces reports FC_FEATURE_NOT_FOUND on at most
    `most_not_found` of them. A larger shift widens the accepted area around each eye (an eye's
    confidence is the depth of that area, weighted by the prior, / 6 - 1/3) but lets it spread
    over the eye corners and lids, so the position becomes less precise: the first shift that
    meets the bound is kept."""
    frontal = np.array([good_frontal(f) for f in faces_val])
    folder = os.path.join(fp.OUT, f"{name}_shifted")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "mid_face.xml"), "w") as f_mid, \
            open(os.path.join(paths.MODELS, "mid_face.xml")) as f_src:
        f_mid.write(f_src.read())
    for shift in steps:
        cand = nets.shift_output_bias(net, shift)
        with open(os.path.join(folder, "eye_window.xml"), "w") as f:
            f.write(my_nn.to_text(cand))
        found = locate(faces_val, f"{name}_shift", models=folder)
        eye, _ = errors_of(faces_val, found)
        nf = np.array([(int(r["flagsC"]) & 0x100) != 0 for r in found])
        log(f"bias shift {shift:+.1f}: worst eye <= 0.05 {share(eye, 0.05):.3f}, <= 0.10 {share(eye, 0.10):.3f}; "
            f"good frontal faces not found {np.mean(nf[frontal]):.3f} of {int(frontal.sum())}")
        if np.mean(nf[frontal]) <= most_not_found:
            break
    return shift, cand


def train_eye_window(faces, log):
    log = log_to(log, "eye_window")
    task = eye_task(faces)
    net, metrics, check = train_windows(task, log)
    metrics["shift"], net = deepen(net, validation_faces(faces), "eye_window", log)
    metrics["faces"] = len({id(s[0]) for s in task.setups})
    metrics["roundtrip"] = write_network("eye_window", net, check, log)
    return metrics


# ---------------------------------------------------------------------------------------------
# Mid-face windows


def mid_task(faces):
    setups = []
    for f in faces:
        if not f["boxes"] or f["nose"] is None:
            continue
        t = mid_target(f, f["boxes"][0])
        if inside(t, MID_AREA, 4):
            setups.append((f, box_cols(f, f["boxes"][0]), t, MID_AREA, f["split"]))

    def accepts(chosen, model):
        rows = eye_accepts([s[0] for s in chosen], "-", "mid_face_mine", with_mid=model)
        return [(int(fi), wx, wy) for fi, region, wx, wy, out in rows if int(region) == 2 and out > 0]

    return WindowTask("mid_face", [708, 2, 1], "mid-face-windows", ["path", "scale", "x", "y", "w", "h"],
                      ["wx", "wy"], MID_R, setups, accepts)


def train_mid_face(faces, log):
    log = log_to(log, "mid_face")
    task = mid_task(faces)
    net, metrics, check = train_windows(task, log)
    metrics["faces"] = len(task.setups)
    metrics["roundtrip"] = write_network("mid_face", net, check, log)
    return metrics


# ---------------------------------------------------------------------------------------------
# Mouth windows and states


def mouth_faces(faces):
    return [f for f in faces if f["mouth"] is not None]


def jittered_eyes(face, rng, sigma=0.03):
    """Integer eyes (A = image right, B = image left) moved as the eye search would miss them."""
    d = np.linalg.norm(face["right"] - face["left"])
    a = face["right"] + rng.normal(0, sigma * d, 2)
    b = face["left"] + rng.normal(0, sigma * d, 2)
    return [int(round(a[0])), int(round(a[1])), int(round(b[0])), int(round(b[1]))]


def mouth_setups(faces, copies):
    """(face index, eyes) pairs (the first copy with the true eyes rounded, further copies of
    training faces with jittered eyes), and the library's mouth region of each."""
    setups = []
    for fi, f in enumerate(faces):
        n = copies if f["split"] == "train" else 1
        for c in range(n):
            rng = fp.rng("mouth-eyes", f["key"], c)
            eyes = jittered_eyes(f, rng, 0.03 if c else 0.0)
            setups.append((fi, eyes))
    regions = fp.run_tool("mouth-regions", ["path", "scale", "ax", "ay", "bx", "by"],
                          [[faces[fi]["path"], f"{faces[fi]['scale']:.6f}"] + e for fi, e in setups], "mouth_regions")
    return setups, regions


def mouth_target(face, region):
    _, cx, cy, _, _, s, pw, ph = region
    m = (face["mouth"] - np.array([cx, cy])) * s
    return (m[0] - MOUTH_WINDOW[0] / 2, m[1] - MOUTH_WINDOW[1] / 2), (int(pw) - 60, int(ph) - 30)


MOUTH_COLUMNS = ["path", "scale", "ax", "ay", "bx", "by"]


def mouth_task(faces):
    mf = mouth_faces(faces)
    pairs, regions = mouth_setups(mf, 2)
    setups = []
    for (fi, eyes), reg in zip(pairs, regions):
        f = mf[fi]
        if reg[0] < 1:
            continue
        t, area = mouth_target(f, reg)
        if inside(t, area, 3):
            setups.append((f, [f["path"], f"{f['scale']:.6f}"] + eyes, t, area, f["split"]))

    def accepts(chosen, model):
        return fp.run_tool("mouth-accepts", MOUTH_COLUMNS, [s[1] for s in chosen], "mouth_window_mine", [model])

    return WindowTask("mouth_window", [885, 4, 1], "mouth-windows", MOUTH_COLUMNS, ["wx", "wy"], MOUTH_R, setups,
                      accepts)


def train_mouth_window(faces, log):
    log = log_to(log, "mouth_window")
    task = mouth_task(faces)
    net, metrics, check = train_windows(task, log)
    metrics["faces"] = len({id(s[0]) for s in task.setups})
    metrics["roundtrip"] = write_network("mouth_window", net, check, log)
    return metrics


STATE_C = (0.0001, 0.0002, 0.0003, 0.0005, 0.001, 0.003)   # inverse L2 strengths tried on validation
STATE_RAISES = tuple(np.round(np.arange(0.0, 4.05, 0.1), 1))
STATE_SOURCES = {"hand": "judged by eye on contact sheets (training/labels/mouth_states.csv)",
                 "set": "the sets' own expression and smile labels", "shape": "the 68 points' lip gap and corner lift"}
STATE_SPAN = 3.0   # tanh input that the 99th percentile of |response| reaches on training rows


def state_choice(r, raise_):
    """The analysis' reading of three responses with `raise_` added to the neutral one: whether
    the neutral response is strictly first, and the answered state 1..3."""
    r1 = r[:, 0] + raise_
    first = (r1 > r[:, 1]) & (r1 > r[:, 2])
    return first, np.where(first, 1, np.argmax(r[:, 1:], 1) + 2)


def neutral_raise(r, state, most_flagged=0.05):
    """The smallest raise of the neutral response at which at most `most_flagged` of the neutral
    mouths are answered not-first (a flagged neutral face costs a good photograph; a smile or open
    mouth taken for neutral is the price), with the 3-class accuracy there."""
    for raise_ in STATE_RAISES:
        first, choice = state_choice(r, raise_)
        if np.mean(~first[state == 1]) <= most_flagged:
            return float(raise_), float(np.mean(choice == state))
    raise_ = STATE_RAISES[-1]
    return float(raise_), float(np.mean(state_choice(r, raise_)[1] == state))


def fit_mouth_states(x, state, split, log):
    """The three state networks as the rows of one multinomial logistic regression (the analysis
    only compares the three responses, so they are fitted together, not one against the rest).
    C and the neutral raise are chosen on validation: per C the smallest raise flagging at most
    5 % of the neutral mouths, then the C with the best 3-class accuracy at its raise. Each
    network is w . x + b scaled so tanh stays far from saturation (no ties from rounding)."""
    from sklearn.linear_model import LogisticRegression
    tr, va = split == "train", split == "val"
    mean = x[tr].mean(0).astype(np.float64)
    std = x[tr].std(0).astype(np.float64)
    std[std < 1e-6] = 1.0
    z = (x - mean) / std
    best = None
    for c in STATE_C:
        fit = LogisticRegression(C=c, max_iter=5000, tol=1e-8).fit(z[tr], state[tr])
        raise_, accuracy = neutral_raise(fit.decision_function(z[va]), state[va])
        log(f"C {c:g}: neutral raise {raise_:+.1f}, validation 3-class accuracy {accuracy:.3f}")
        if best is None or accuracy > best[0]:
            best = (accuracy, c, raise_, fit)
    _, c, raise_, fit = best
    w = fit.coef_ / std[None, :]
    b = fit.intercept_ - w @ mean
    b[0] += raise_
    scale = STATE_SPAN / float(np.percentile(np.abs(x[tr] @ w.T + b), 99))
    state_nets = [my_nn.Network([x.shape[1], 1], "TANH", "TANH",
                                [np.hstack([scale * w[k], [scale * b[k]]])[None, :]]) for k in range(3)]
    log(f"chosen C {c:g}, neutral raise {raise_:+.1f} (response units), responses scaled by {scale:.3f}")
    return state_nets, dict(C=c, shift=raise_, val_accuracy=best[0])


def state_figures(r, state):
    """3-class accuracy and the share of neutral mouths answered not-first, from the three
    responses of each window."""
    first, choice = state_choice(r, 0.0)
    return float(np.mean(choice == state)), float(np.mean(~first[state == 1]))


def train_mouth_states(faces, log):
    log = log_to(log, "mouth_state")
    mf = [f for f in mouth_faces(faces) if f["state"] in (1, 2, 3)]
    setups, regions = mouth_setups(mf, 3)
    rows, meta = [], []
    for k, ((fi, eyes), reg) in enumerate(zip(setups, regions)):
        f = mf[fi]
        if reg[0] < 1:
            continue
        t, area = mouth_target(f, reg)
        rng = fp.rng("state", f["key"], k)
        jit = rng.integers(-1, 2, 2) if k and f["split"] == "train" else np.zeros(2, int)
        x, y = int(round(t[0])) + int(jit[0]), int(round(t[1])) + int(jit[1])
        if not (0 <= x < area[0] and 0 <= y < area[1]):
            continue
        rows.append([f["path"], f"{f['scale']:.6f}"] + eyes + [x, y])
        meta.append((fi, f["state"], f["split"], f["dataset"], f["state_from"]))
    x = fp.run_tool("mouth-windows", ["path", "scale", "ax", "ay", "bx", "by", "wx", "wy"], rows, "state_windows")
    state = np.array([m[1] for m in meta])
    split = np.array([m[2] for m in meta])
    log(f"windows: {len(state)}; states {dict(collections.Counter(state[split == 'train'].tolist()))} (train)")
    state_nets, chosen = fit_mouth_states(x, state, split, log)
    te = split == "test"
    replaced = None   # the networks these replace, on the same test windows
    old = [check_report.current_text(f"mouth_state_{k}") for k in (1, 2, 3)]
    if None not in old:
        replaced = state_figures(np.stack([my_nn.from_text(t).predict(x[te])[:, 0] for t in old], 1), state[te])
    diffs = [write_network(f"mouth_state_{k}", net, x[split == "test"][:2000], log)
             for k, net in zip((1, 2, 3), state_nets)]
    r = np.stack([net.predict(x)[:, 0] for net in state_nets], 1)
    choice = np.argmax(r, 1) + 1
    first = (r[:, 0] > r[:, 1]) & (r[:, 0] > r[:, 2])
    datasets = np.array([m[3] for m in meta])
    per_set = {}
    for d in sorted(set(datasets[te])):
        m = te & (datasets == d)
        per_set[d] = (int(m.sum()), float(np.mean(choice[m] == state[m])))
    cm = np.zeros((3, 3), int)
    for a, b in zip(state[te], choice[te]):
        cm[a - 1, b - 1] += 1
    source = np.array([m[4] for m in meta])
    by_source = {s: (int(np.sum(te & (source == s))),) + state_figures(r[te & (source == s)], state[te & (source == s)])
                 for s in ("hand", "set", "shape") if np.any(te & (source == s))}
    return dict(accuracy=float(np.mean(choice[te] == state[te])), n=int(te.sum()), **chosen,
                replaced=replaced, by_source=by_source,
                neutral_not_first=float(np.mean(~first[te & (state == 1)])), n_neutral=int(np.sum(te & (state == 1))),
                confusion=cm, per_set=per_set, roundtrip=max(diffs))


# ---------------------------------------------------------------------------------------------
# Eye patches


def eye_patch_faces(faces_all, classes):
    """Glasses wearers: 1 where the eyes are hidden, 0 where they show through. `classes`: the
    glasses class (0-3, None when unknown, -1 when the labeller could not tell) of each face key,
    hand labels first."""
    out = []
    for f in faces_all:
        c = classes.get(f["key"])
        if not f["boxes"] or c == -1:
            continue
        if c is None:   # no class known: the set's own marks
            c = 3 if f["glasses"] == "3" else 1 if f["glasses"] in ("1", "2") or f["glasses_any"] == "1" else 0
        if c == 3 or f["eyes"] == "hidden":
            out.append((f, 1))
        elif c in (1, 2) and f["eyes"] != "closed":   # a closed eye behind clear lenses is neither
            out.append((f, 0))
    return out


def glasses_wearers(faces, log):
    """The trainers' faces plus every further face of the face sets whose hand label says glasses
    (the glasses contact sheets reach far more wearers than the trainers' caps), and the glasses
    class of each face key."""
    from . import catalogue_io, glasses
    labels = glasses.hand_labels()
    rows = catalogue_io.catalogue()
    # A face the labeller could not judge (not a face, too blurry) is -1: left out, not read from the set's marks.
    classes = {catalogue_io.row_key(r): -1 if labels.get(r["source"]) == "" else glasses.class_of(r, labels)
               for r in rows}
    have = {f["key"] for f in faces}
    extra = [r for r in rows if fp.usable(r) and catalogue_io.row_key(r) not in have
             and classes[catalogue_io.row_key(r)] in (1, 2, 3)]
    more = fp.attach_boxes(fp.faces(log, rows=extra), log) if extra else []
    log(f"glasses wearers beyond the trainers' faces: {len(more)} of {len(extra)} hand-labelled rows")
    return list(faces) + more, classes


LOCATE_COLUMNS = ["eyeA_x", "eyeA_y", "eyeB_x", "eyeB_y", "mid_x", "mid_y", "confA", "confB", "flagsA", "flagsB",
                  "flagsC", "mouth_x", "mouth_y", "mouth_score", "crop_left_x", "crop_left_y", "crop_right_x",
                  "crop_right_y", "glasses_hit", "mouth_flagsC"]


def locate(faces, tag, models=None, glasses=None, boxes=None):
    """The library's own eye search (CEyeVerifier::verify) and mouth search (locateMouth on the
    located eyes) on each face's box (default its first detector box on the face); models from
    a folder of texts or embedded. glasses: per face, whether FC_GLASSES is set when verify
    starts (default never)."""
    boxes = boxes or [f["boxes"][0] for f in faces]
    rows = [box_cols(f, b) + [int(glasses[i]) if glasses is not None else 0] for i, (f, b) in enumerate(zip(faces, boxes))]
    extra = [models] if models else []
    out = fp.run_tool("locate", ["path", "scale", "x", "y", "w", "h", "glasses"], rows, tag, extra)
    return [dict(zip(LOCATE_COLUMNS, r)) for r in out]


def patch_rows(face, box, centre, mirrored):
    return box_cols(face, box) + [int(round(centre[0])), int(round(centre[1])), int(mirrored)]


def patch_ok(c):
    return 32 <= round(c[0]) <= EYE_CROP - 32 and 16 <= round(c[1]) <= EYE_CROP - 16


def train_eye_patch(faces, log):
    import cv2
    log = log_to(log, "eye_patch")
    wearers, classes = glasses_wearers(faces, log)
    gf = eye_patch_faces(wearers, classes)
    found = locate([f for f, _ in gf], "patch_locate", models=paths.MODELS)
    rows, meta = [], []
    for (f, label), loc in zip(gf, found):
        box = f["boxes"][0]
        truth = {0: fp.to_crop(f["left"], box, EYE_CROP), 1: fp.to_crop(f["right"], box, EYE_CROP)}
        d_crop = np.linalg.norm(truth[1] - truth[0])
        located = {0: (loc["crop_left_x"], loc["crop_left_y"]), 1: (loc["crop_right_x"], loc["crop_right_y"])}
        copies = 3 if f["split"] == "train" else 1
        for side in (0, 1):
            for c in range(copies):
                j = fp.rng("patch", f["key"], side, c).integers(-2, 3, 2) if c else np.zeros(2)
                centre = truth[side] + j
                if patch_ok(centre):
                    rows.append(patch_rows(f, box, centre, side))
                    meta.append((label, f["split"], "true", f["dataset"]))
            centre = np.array(located[side], float)
            if patch_ok(centre):
                far = np.linalg.norm(centre - truth[side]) > 0.15 * d_crop
                rows.append(patch_rows(f, box, centre, side))
                meta.append((1 if far else label, f["split"], "located", f["dataset"]))
    x = fp.run_tool("eye-patches", ["path", "scale", "x", "y", "w", "h", "cx", "cy", "mirrored"], rows, "eye_patches")
    y = np.array([m[0] for m in meta], np.int32)
    split = np.array([m[1] for m in meta])
    kind = np.array([m[2] for m in meta])
    log(f"patches: {len(y)}; train labels {dict(collections.Counter(y[split == 'train'].tolist()))}")

    def fit(c, xs, ys):
        svm = cv2.ml.SVM_create()
        svm.setType(cv2.ml.SVM_C_SVC)
        svm.setKernel(cv2.ml.SVM_LINEAR)
        svm.setC(c)
        n1, n0 = max(1, int((ys == 1).sum())), max(1, int((ys == 0).sum()))
        svm.setClassWeights(np.array([1.0, n0 / n1], np.float64))
        svm.setTermCriteria((cv2.TERM_CRITERIA_MAX_ITER + cv2.TERM_CRITERIA_EPS, 20000, 1e-6))
        svm.train(np.ascontiguousarray(xs, np.float32), cv2.ml.ROW_SAMPLE, ys.astype(np.int32))
        return svm

    def error(svm, m):
        _, p = svm.predict(np.ascontiguousarray(x[m], np.float32))
        return float(np.mean(p[:, 0].astype(int) != y[m]))

    tr, va, te = split == "train", split == "val", split == "test"
    best = None
    for c in (0.01, 0.1, 1.0):
        svm = fit(c, x[tr], y[tr])
        e = error(svm, va)
        log(f"C {c}: validation error {e:.3f}")
        if best is None or e < best[0]:
            best = (e, c)
    svm = fit(best[1], x[tr | va], y[tr | va])
    text = svm_text.to_text(svm)
    replaced = None   # the text this one replaces, on the same test patches
    old_text = check_report.current_text("eye_patch")
    if old_text is not None:
        old_labels = svm_text.decisions(svm_text.from_text(old_text), x[te])[0]
        replaced = float(np.mean(np.asarray(old_labels).astype(int) != y[te]))
    n = roundtrip.check_svm("eye_patch", text, x[te], svm_text.decisions(svm_text.from_text(text), x[te])[0])
    with open(os.path.join(paths.MODELS, "eye_patch.xml"), "w") as f:
        f.write(text)
    log(f"wrote models/eye_patch.xml ({len(text)} bytes), {n} test decisions checked through the library")
    per = {}
    for k in ("true", "located"):
        m = te & (kind == k)
        per[k] = (int(m.sum()), error(svm, m) if m.any() else float("nan"))
    _, p = svm.predict(np.ascontiguousarray(x[te], np.float32))
    p = p[:, 0].astype(int)
    return dict(error=error(svm, te), replaced=replaced, n=int(te.sum()), C=best[1], per_kind=per,
                false_hidden=float(np.mean(p[y[te] == 0] == 1)), missed_hidden=float(np.mean(p[y[te] == 1] == 0)),
                n0=int(np.sum(y[te] == 0)), n1=int(np.sum(y[te] == 1)))


# ---------------------------------------------------------------------------------------------
# Figures through the library's own search on test faces


def good_frontal(f):
    """A good frontal photograph: teacher yaw within 10 degrees, eyes open (teacher eye aspect
    ratio 0.2 or more, and no closed-eye label), no glasses label."""
    return (f["yaw"] is not None and abs(f["yaw"]) <= 10 and f["eye_open"] is not None and f["eye_open"] >= 0.2
            and f["eyes"] in ("", "open") and f["glasses"] in ("", "0") and f["glasses_any"] in ("", "0")
            and f["dataset"] not in ("cew_closed_faces_utk_open", "selfies_sunglasses"))


def errors_of(faces, found):
    """Worst-eye and mouth errors of the located points, over the true eye distance."""
    eye, mouth = [], []
    for f, r in zip(faces, found):
        d = np.linalg.norm(f["right"] - f["left"])
        e = max(np.hypot(r["eyeB_x"] - f["left"][0], r["eyeB_y"] - f["left"][1]),
                np.hypot(r["eyeA_x"] - f["right"][0], r["eyeA_y"] - f["right"][1])) / d
        eye.append(e)
        mouth.append(np.hypot(r["mouth_x"] - f["mouth"][0], r["mouth_y"] - f["mouth"][1]) / d
                     if f["mouth"] is not None else np.nan)
    return np.array(eye), np.array(mouth)


def mid_errors(faces, found):
    """The mid-face point's distance from the nose base, over the true eye distance (NaN where the
    face has no nose point)."""
    return np.array([np.hypot(r["mid_x"] - f["nose"][0], r["mid_y"] - f["nose"][1])
                     / np.linalg.norm(f["right"] - f["left"]) if f["nose"] is not None else np.nan
                     for f, r in zip(faces, found)])


def teacher_errors(faces):
    """dlib's worst-eye, mouth and nose-base errors over the true eye distance (a face dlib does not
    find: infinite; a found face without a true point: NaN), and which faces it does not find."""
    eye, mouth, nose, missing = [], [], [], []
    for f in faces:
        t = f["teacher"]
        missing.append(t is None)
        d = np.linalg.norm(f["right"] - f["left"])
        if t is None:
            eye.append(np.inf)
            mouth.append(np.inf)
            nose.append(np.inf)
            continue
        eye.append(max(np.linalg.norm(t["left"] - f["left"]), np.linalg.norm(t["right"] - f["right"])) / d)
        mouth.append(np.linalg.norm(t["mouth"] - f["mouth"]) / d if f["mouth"] is not None else np.nan)
        nose.append(np.linalg.norm(t["nose"] - f["nose"]) / d if f["nose"] is not None else np.nan)
    return np.array(eye), np.array(mouth), np.array(nose), np.array(missing)


def share(v, limit):
    v = v[~np.isnan(v)]
    return float(np.mean(v <= limit)) if len(v) else float("nan")


def selected_boxes(faces, log):
    """The analysis' own choice of face (detectAndSelectFace) where it is on the annotated face;
    None for every face while the library has no face verifier, so the figures fall back to the
    detector's candidate on the face."""
    verifier = os.path.join(paths.MODELS, "face_verifier.xml")
    if not os.path.exists(verifier):
        log("no face verifier in models/: the box is the cascade candidate on the face")
        return [None] * len(faces)
    out = fp.run_tool("chosen-face", ["path", "scale"], [[f["path"], f"{f['scale']:.6f}"] for f in faces], "test_select",
                      depends=[verifier])
    return [r[1:5].astype(int) if r[0] > 0 and on_face(r[1:5], f["left"], f["right"], CANDIDATE_ON_FACE) else None
            for f, r in zip(faces, out)]


def evaluate(faces, log):
    log = log_to(log, "figures")
    test = [f for f in faces if f["split"] == "test" and f["boxes"]]
    chosen = selected_boxes(test, log)
    missed = collections.Counter()
    if any(b is not None for b in chosen):
        missed = collections.Counter(f["dataset"] for f, b in zip(test, chosen) if b is None)
        log(f"faces the analysis would not choose: {dict(missed)}")
        test = [f for f, b in zip(test, chosen) if b is not None]
        chosen = [b for b in chosen if b is not None]
    else:
        chosen = None
    # The texts in models/ (the ones the tools embed) name the run, so new texts are never measured with old rows.
    found = locate(test, "test_locate", models=paths.MODELS, boxes=chosen)
    eye, mouth = errors_of(test, found)
    mid = mid_errors(test, found)
    t_eye, t_mouth, t_mid, t_missing = teacher_errors(test)
    nf = np.array([(int(r["flagsC"]) & 0x100) != 0 for r in found])
    mouth_nf = np.array([(int(r["mouth_flagsC"]) & 0x100) != 0 for r in found])
    frontal = np.array([good_frontal(f) for f in test])
    groups = collections.OrderedDict()
    hand = np.array([f["eyes_from"] in ("pts68", "frl_pupils") for f in test])
    hand_mouth = np.array([f["mouth_from"] == "pts68" for f in test])
    groups["annotated eyes (300-W points, FRL pupils)"] = hand
    for d in ("300w_afw_helen", "frl_london_set"):
        groups[f"  {d}"] = hand & np.array([f["dataset"] == d for f in test])
    groups["teacher eyes (LFW, Caltech, Yale, ORL, CMU, CEW/UTK, GENKI)"] = ~hand & np.array(
        [f["dataset"] != "selfies_sunglasses" for f in test])
    rows = []
    for name, m in groups.items():
        mm = m & hand_mouth if "annotated" in name or name.strip() == "300w_afw_helen" else m
        rows.append(dict(name=name, n=int(m.sum()),
                         eye=[share(eye[m], l) for l in (0.05, 0.10, 0.25)],
                         mouth=share(mouth[mm], 0.15), n_mouth=int(np.sum(~np.isnan(mouth[mm]))),
                         mid=share(mid[mm], 0.15), t_mid=share(t_mid[mm], 0.15),
                         t_eye=[share(t_eye[m], l) for l in (0.05, 0.10, 0.25)],
                         t_mouth=share(t_mouth[mm], 0.15), t_missing=float(np.mean(t_missing[m])) if m.any() else 0))
    fr = frontal
    per_set_nf = {}
    for d in sorted(set(f["dataset"] for f in test)):
        m = fr & np.array([f["dataset"] == d for f in test])
        if m.any():
            per_set_nf[d] = (int(m.sum()), float(np.mean(nf[m])), float(np.mean(mouth_nf[m])), float(np.mean(t_missing[m])))
    res = dict(rows=rows, not_chosen=dict(missed), boxes="analysis" if chosen is not None else "cascade",
               frontal_n=int(fr.sum()), frontal_nf=float(np.mean(nf[fr])),
               frontal_mouth_nf=float(np.mean(mouth_nf[fr])), frontal_either=float(np.mean((nf | mouth_nf)[fr])),
               frontal_teacher_missing=float(np.mean(t_missing[fr])), per_set_nf=per_set_nf,
               eye=eye, mouth=mouth, hand=hand, t_eye=t_eye)
    log(f"annotated eyes: worst-eye <= 0.05 {rows[0]['eye'][0]:.3f}, <= 0.10 {rows[0]['eye'][1]:.3f}; "
        f"mouth <= 0.15 {rows[0]['mouth']:.3f}; frontal FC_FEATURE_NOT_FOUND (eyes) {res['frontal_nf']:.3f}")
    return res


def plot_errors(res, png):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(4.6, 3.0), dpi=100)
    for v, label in ((res["eye"][res["hand"]], "vela verify"), (res["t_eye"][res["hand"]], "dlib 68 points")):
        v = np.sort(v[np.isfinite(v)])
        ax.plot(v, np.arange(1, len(v) + 1) / res["hand"].sum(), label=label)
    for limit in (0.05, 0.10):
        ax.axvline(limit, color="grey", lw=0.8, ls="--")
    ax.set_xlim(0, 0.3)
    ax.set_ylim(0, 1)
    ax.set_xlabel("worst-eye error / eye distance")
    ax.set_ylabel("share of annotated test faces")
    ax.legend(fontsize=7)
    ax.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(png)
    plt.close(fig)


def pct(v):
    return "—" if v is None or (isinstance(v, float) and np.isnan(v)) else f"{100 * v:.1f} %"


def box_sentence(res):
    if res.get("boxes") != "analysis":
        return "The figures use the cascade candidate on the face (no face verifier was built in)."
    n = sum(res["not_chosen"].values())
    per = ", ".join(f"{d} {k}" for d, k in sorted(res["not_chosen"].items())) or "none"
    return (f"The figures use the face the analysis itself chooses (`detectAndSelectFace`: cascades and face "
            f"verifier) where it lies on the annotated face; {n} test faces where it chose none or another face "
            f"are left out ({per}).")


def card(metrics, res, counts, commit):
    ew, mf, mw, st, ep = (metrics.get(k) for k in ("eye_window", "mid_face", "mouth_window", "mouth_state", "eye_patch"))
    L = [f"Trained at {commit}. Data: {counts}. Splits person-disjoint where identities exist (photo-disjoint",
         "for 300-W, GENKI, CEW/UTK, selfies). Training windows come from the library's own cascade candidates",
         f"on the face (both eyes inside, plausible size) on images whose shorter side is enlarged to {fp.SHORT_SIDE} px.",
         box_sentence(res),
         "Every figure below comes from `CEyeVerifier::verify` and `locateMouth` run by",
         "`vela_features locate` on test faces no model saw, with the texts in `models/`.", "",
         "| test faces | n | worst eye ≤ 0.05 | ≤ 0.10 | ≤ 0.25 | mouth ≤ 0.15 | mid-face ≤ 0.15 | dlib eye ≤ 0.05 | dlib ≤ 0.10 | dlib ≤ 0.25 | dlib mouth ≤ 0.15 | dlib mid-face ≤ 0.15 | dlib no face |",
         "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in res["rows"]:
        L.append(f"| {r['name'].strip()} | {r['n']} | {pct(r['eye'][0])} | {pct(r['eye'][1])} | {pct(r['eye'][2])} | "
                 f"{pct(r['mouth'])} | {pct(r['mid'])} | {pct(r['t_eye'][0])} | {pct(r['t_eye'][1])} | "
                 f"{pct(r['t_eye'][2])} | {pct(r['t_mouth'])} | {pct(r['t_mid'])} | {pct(r['t_missing'])} |")
    a = res["rows"][0]
    L += ["", f"Against the targets on the annotated faces: worst eye ≤ 0.10 on **{pct(a['eye'][1])}** (target ≥ 95 %), "
          f"≤ 0.05 on **{pct(a['eye'][0])}** (target ≥ 80 %): both missed; mouth ≤ 0.15 on **{pct(a['mouth'])}** "
          f"(target ≥ 90 %); the mid-face point within 0.15 of the nose base on **{pct(a['mid'])}** "
          "(target ≥ 90 %). The eye network ranks windows well (the accepted areas sit on the eyes) but the "
          "accepted areas are wide, and the point the search takes from them (the deepest, weighted by the "
          "prior) drifts towards the eye corners; dlib's regression is far more precise."
          if a["eye"][1] < 0.95 or a["eye"][0] < 0.80 else "Eye targets reached on the annotated faces."]
    L += ["", "Errors are divided by the true eye distance. Mouth and nose-base truth: 300-W points (annotated",
          "rows), else the teacher. dlib's figures are its 68-point model on the same images (a face dlib does not find",
          "counts as a miss); dlib was trained on 300-W's AFW and HELEN training images, which include our",
          "300-W test split, so its 300-W figures are optimistic. Teacher-labelled rows measure agreement with",
          "dlib, not accuracy.", "",
          f"Good frontal test faces (teacher yaw ≤ 10°, eyes open, no glasses): {res['frontal_n']}. "
          f"**`FC_FEATURE_NOT_FOUND` from the eye search: {pct(res['frontal_nf'])}**, from the mouth search: "
          f"{pct(res['frontal_mouth_nf'])}, either: {pct(res['frontal_either'])} (target ≤ 5 %). dlib finds no face "
          f"on {pct(res['frontal_teacher_missing'])} of them.", "",
          "| data set (good frontal) | n | eyes not found | mouth not found | dlib no face |", "|---|---|---|---|---|"]
    for d, (n, a, b, c) in res["per_set_nf"].items():
        L.append(f"| {d} | {n} | {pct(a)} | {pct(b)} | {pct(c)} |")
    L += ["", "![worst-eye error](eyes_mouth_errors.png)", "", "Models:", ""]
    if ew:
        L.append(f"- `eye_window` (885-5-1): {ew['windows']} windows of {ew['faces']} faces, positives within "
                 f"{EYE_R[0]:g} px of the eye centre (269 crop), negatives from {EYE_R[1]:g} px, {ew['mined']} mined, "
                 f"{ew.get('near', 0)} more in the second round drawn evenly in radius up to {EYE_NEAR[1]:g} px "
                 f"(a dense rim around the positive disc); "
                 f"output bias moved by {ew['shift']:+.1f}, the smallest move at which at most 5 % of good frontal "
                 f"validation faces are reported not found (a larger move widens the accepted areas and "
                 f"blurs the position). "
                 f"Test windows: positives kept {pct(ew['kept'])}, negatives rejected {pct(ew['rejected'])} "
                 f"(near ones {pct(ew['rejected_near'])}). Round trip max |Δ| {ew['roundtrip']:.1e}.")
    if mf:
        L.append(f"- `mid_face` (708-2-1): nose base (point 34); {mf['windows']} windows of {mf['faces']} faces, "
                 f"radii {MID_R[0]:g}/{MID_R[1]:g} px (216 crop), {mf['mined']} mined. Test windows: kept "
                 f"{pct(mf['kept'])}, rejected {pct(mf['rejected'])}. Round trip max |Δ| {mf['roundtrip']:.1e}.")
    if mw:
        L.append(f"- `mouth_window` (885-4-1): {mw['windows']} windows of {mw['faces']} faces (eyes jittered by 3 % of "
                 f"their distance), radii {MOUTH_R[0]:g}/{MOUTH_R[1]:g} px (mouth patch), {mw['mined']} mined. Test "
                 f"windows: kept {pct(mw['kept'])}, rejected {pct(mw['rejected'])}. Round trip max |Δ| {mw['roundtrip']:.1e}.")
    if st:
        cm = st["confusion"]
        L.append(f"- `mouth_state_1..3` (885-1 each: the three rows of one multinomial logistic regression on "
                 f"standardised rows, C {st.get('C', 0):g}) on the window at the true mouth: "
                 f"3-class test accuracy **{pct(st['accuracy'])}** (target ≥ 90 %) of {st['n']}; neutral faces "
                 f"flagged not-first **{pct(st['neutral_not_first'])}** (target ≤ 5 %) of {st['n_neutral']}, with "
                 f"the neutral response raised by {st.get('shift', 0.0):+.1f} (C and raise chosen on validation "
                 f"mouths: per C the smallest raise flagging at most 5 % of the neutral ones, then the C with the "
                 f"best 3-class accuracy there; validation accuracy {pct(st.get('val_accuracy', 0))}). "
                 f"Confusion (rows truth 1/2/3, columns answer): {cm.tolist()}. By label source (accuracy, "
                 f"neutral flagged): " + ", ".join(f"{STATE_SOURCES[k]} {pct(a)} / {pct(nf)} of {n}"
                                                   for k, (n, a, nf) in st["by_source"].items())
                 + (f"; the networks this run replaced, on the same test windows: {pct(st['replaced'][0])} / "
                    f"{pct(st['replaced'][1])}" if st.get("replaced") else "") + ". Per set: "
                 + ", ".join(f"{d} {pct(a)} of {n}" for d, (n, a) in st["per_set"].items()) + ".")
    if ep:
        L.append(f"- `eye_patch` (linear SVM, 756 HOG values, C {ep['C']}): glasses wearers' eye patches at true "
                 f"and located eyes; test error **{pct(ep['error'])}** (target ≤ 5 %) of {ep['n']} "
                 f"(true positions {pct(ep['per_kind']['true'][1])}, located {pct(ep['per_kind']['located'][1])}); "
                 f"visible eyes called hidden {pct(ep['false_hidden'])} of {ep['n0']}, hidden eyes missed "
                 f"{pct(ep['missed_hidden'])} of {ep['n1']}"
                 + (f"; the text it replaced: {pct(ep['replaced'])} on the same patches" if ep.get("replaced") is not None
                    else "") + ". Wearers: glasses hand labels first (contact sheets: all LFW, GENKI and CEW/UTK "
                 "faces and the sunglasses selfies so labelled; faces the labeller could not judge are left "
                 "out), else the sets' own marks; closed eyes behind clear lenses are left out "
                 "(neither a visible nor a hidden eye).")
    return "\n".join(L)


def main(names=None, log=print):
    start = time.time()
    names = names or MODEL_NAMES
    faces = fp.attach_boxes(fp.faces(log), log)
    counts = ", ".join(f"{d} {n}" for d, n in sorted(collections.Counter(
        f["dataset"] for f in faces if f["boxes"]).items()))
    metrics = {}
    if "eye_window" in names:
        metrics["eye_window"] = train_eye_window(faces, log)
    if "mid_face" in names:
        metrics["mid_face"] = train_mid_face(faces, log)
    if "mouth_window" in names:
        metrics["mouth_window"] = train_mouth_window(faces, log)
    if any(n.startswith("mouth_state") for n in names):
        metrics["mouth_state"] = train_mouth_states(faces, log)
    if "eye_patch" in names:
        metrics["eye_patch"] = train_eye_patch(faces, log)
    saved = os.path.join(fp.OUT, "metrics.npy")
    if os.path.exists(saved):
        old = np.load(saved, allow_pickle=True).item()
        metrics = {**old, **metrics}
    np.save(saved, metrics, allow_pickle=True)
    log(f"models trained in {time.time() - start:.0f} s")
    return faces, metrics, counts


NAME = "eyes_mouth"   # the trainer name: every model above, then the figures


def rebuild_library(log):
    """The tools embed the model texts at build time: rebuild them so the figures use the new texts."""
    import subprocess
    subprocess.run(["cmake", "--build", paths.BUILD, "-j2"], check=True, stdout=subprocess.DEVNULL)
    log("tools rebuilt with the new model texts")


def run(names=None, log=print):
    faces, metrics, counts = main(names, log)
    rebuild_library(log)
    res = evaluate(faces, log)
    plot_errors(res, os.path.join(paths.TRAINING, "eyes_mouth_errors.png"))
    report.replace_section(NAME, card(metrics, res, counts, report.commit_id()))
    return metrics, res
