"""What the eye, mid-face and mouth window networks share: window positions and their labels, the
two training rounds with mined hard negatives (one routine for the three searches), writing a
network text, and the library's own eye and mouth search run on faces (vela_features locate).

- Window networks: windows whose centre lies within R_POS crop pixels of the true point are
  positive, windows R_NEG and more away negative (half of them near the point, half anywhere
  in the search area), the ring between is left out. A first model then runs the library's
  own search over the training faces and every window it accepts R_NEG or more from the point
  joins the negatives (mined hard negatives) for the second round.
"""
import collections
import os

import numpy as np

from . import face_points as fp
from . import my_nn, nets, paths, roundtrip
from .sampling import unit_hash


EYE_CROP = 269


def log_to(log, name):
    return lambda m: log(f"[{name}] {m}")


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


def inside(t, area, margin=0):
    return -margin <= t[0] < area[0] + margin and -margin <= t[1] < area[1] + margin


def box_cols(face, box):
    return [face["path"], f"{face['scale']:.6f}"] + [int(v) for v in box]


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


def eye_accepts(faces, model_path, tag, with_mid=None):
    """The tool's eye-accepts rows for the faces' first boxes."""
    lst = [box_cols(f, f["boxes"][0]) for f in faces]
    extra = [model_path] + ([with_mid] if with_mid else [])
    return fp.run_tool("eye-accepts", ["path", "scale", "x", "y", "w", "h"], lst, tag, extra)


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


def share(v, limit):
    v = v[~np.isnan(v)]
    return float(np.mean(v <= limit)) if len(v) else float("nan")
