#!/usr/bin/python3
"""Head-pose readings beside the points' regression (models/head_angles.xml): a small network
that reads the face itself, the library's grey frame of the eyes it found (the frame the
landmark network's second pass reads, 48 x 48 pixels), alone or with the pose points.

    /usr/bin/python3 training/pose_net.py rows            # the library's points and frame crops
    /usr/bin/python3 training/pose_net.py cv [--network]  # five-fold figures of the readings
    /usr/bin/python3 training/pose_net.py gap             # the library's points against the teacher's, by split
    /usr/bin/python3 training/pose_net.py install         # fit on the training split -> models/head_angles.xml

The readings compared: the points' (the ridge and the 16-unit network of landmarks.py), the
appearance reading (a ridge from the HOG of the crop and the points, landmarks.py), their mean
(embedded), and with --network a small convolutional network on the crop (tried; not embedded).
Also tried, not embedded: with --look, ridge regressions (and with --look-network a small network)
from the landmark networks' hidden layers the library computes with the points (rows: the tool's
--look; --look-parts face / eyes / mouth); with --boost, gradient-boosted trees on the points (and
the first stage's look); with --seeds N, the points' network of N seeds averaged; with --clean L,
fits without the faces the embedded recipe reads more than L degrees from their labels; with
--noisy K, the fits on K draws of the training-split faces' points made as noisy as the
validation-split faces' (the landmark networks learnt from the former); with
--anchors yale cmu, frontal faces of other sets (training people) at yaw 0 in the points' and/or
the look's fits, their pitch not taught (rows: yale_* and cmu_* groups).
`install` fits what landmarks.py evaluate fits, without reading the test split (evaluate then
reports it).

Labels: GENKI's yaw and pitch (its training and validation faces), the frontal FRL studio
portraits (training split) at 0 degrees. Judged like the landmark card's recipe tables: five
folds over GENKI's training and validation faces (seeded), the +-8 degree limit: the share of
faces turned or tilted 13 degrees or more that fail, of faces within 3 degrees that pass, the
mean absolute errors, and the FRL portraits read over 8 degrees by the recipe fitted on every
GENKI face (training portraits: in that fit; validation portraits: seen by no fit). The test
split is not read here.
"""
import argparse
import functools
import os
import sys
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import landmarks  # noqa: E402
from vela_train import catalogue_io, paths  # noqa: E402

OUT = os.path.join(paths.WORK, "pose")
CROP = 48   # the tool's crop side (vela_landmark_rows --crops)
# The networks' hidden layers the rows tool writes with --look: the first stage's, the eye
# network's on each eye (the image's right one read mirrored), the mouth network's.
LOOK_COLUMNS = {"face": "l", "eye_left": "el", "eye_right": "er", "mouth": "m"}


# ---------------------------------------------------------------------------------------------
# The library's rows and crops

def groups(rows):
    genki = lambda s: [r for r in rows if r["dataset"] == "genki4k_smile" and r["split"] == s]
    frl = lambda sub, s: [r for r in rows if r["dataset"] == "frl_london_set" and r["subset"] == sub and r["split"] == s]
    yale = lambda s: [r for r in rows if r["dataset"] == "yalefaces" and r["split"] == s]
    # CMU's full-size photos (128 x 120; the quarter-size ones are too small to find): every pose
    # name, the "straight" faces the anchors, the others a check of turned and raised heads.
    cmu = lambda s: [r for r in rows if r["dataset"] == "cmu_faces_pose_sunglasses" and r["subset"] == "faces"
                     and r["split"] == s]
    return {"genki_train": genki("train"), "genki_val": genki("val"), "genki_test": genki("test"),
            "frl_train": frl("neutral_front", "train"), "frl_val": frl("neutral_front", "val"),
            "frl_test": frl("neutral_front", "test"), "frl_smile_train": frl("smiling_front", "train"),
            "300w_val": [r for r in rows if r["dataset"] == "300w_afw_helen" and r["split"] == "val"],
            "cmu_test": cmu("test"),
            # Frontal anchors: faces frontal by construction (a fixed frontal camera), yaw 0.
            "yale_train": yale("train"), "yale_val": yale("val"),
            "cmu_train": cmu("train"), "cmu_val": cmu("val")}


def make_rows(name, rows):
    """The library's face boxes, points and frame crops of one group (work/pose/NAME.*)."""
    os.makedirs(landmarks.OUT, exist_ok=True)
    crops = os.path.join(OUT, f"crops_{name}")
    os.makedirs(crops, exist_ok=True)
    boxes = landmarks.face_boxes(rows, f"pose_{name}")
    have = [i for i, b in enumerate(boxes) if b is not None]
    out = landmarks.library_rows([(rows[i]["path"], boxes[i]) for i in have], f"pose_{name}", kind="face",
                                 flags=["--crops", crops, "--look"])
    keep = [(rows[i], o) for i, o in zip(have, out) if o["status"] == "ok"]
    images = np.stack([cv2.imread(os.path.join(crops, f"{o['row']}.png"), cv2.IMREAD_GRAYSCALE) for _, o in keep])
    np.save(os.path.join(OUT, f"{name}_crops.npy"), images)
    points = np.array([landmarks.points_of(o) for _, o in keep])
    np.save(os.path.join(OUT, f"{name}_points.npy"), points)
    np.save(os.path.join(OUT, f"{name}_feats.npy"), np.array([landmarks.pose_features(p) for p in points]))
    labels = [[float(r["yaw_deg"] or 0), float(r["pitch_deg"] or 0)] for r, _ in keep]
    np.save(os.path.join(OUT, f"{name}_labels.npy"), np.array(labels))
    for part, column in LOOK_COLUMNS.items():
        np.save(os.path.join(OUT, f"{name}_look_{part}.npy"),
                np.array([[float(o[f"{column}{k}"] or 0) for k in range(landmarks.LOOK_SIZE)] for _, o in keep]))
    with open(os.path.join(OUT, f"{name}_keys.txt"), "w") as f:
        f.write("\n".join(f"{catalogue_io.row_key(r)},{r.get('pose', '')},{o['yaw']},{o['pitch']}" for r, o in keep) + "\n")
    print(f"{name}: {len(keep)} of {len(rows)} faces")


def load(name):
    crops = np.load(os.path.join(OUT, f"{name}_crops.npy"))
    feats = np.load(os.path.join(OUT, f"{name}_feats.npy"))
    labels = np.load(os.path.join(OUT, f"{name}_labels.npy"))
    looks = {f"look_{part}": np.load(os.path.join(OUT, f"{name}_look_{part}.npy")) for part in LOOK_COLUMNS}
    with open(os.path.join(OUT, f"{name}_keys.txt")) as f:
        keys = [line.split(",") for line in f.read().split("\n") if line]
    return {"crops": crops, "feats": feats, "labels": labels, "keys": keys, **looks}


def take(d, idx):
    return {k: (v[idx] if isinstance(v, np.ndarray) else [v[i] for i in idx]) for k, v in d.items()}


def join(*ds):
    return {k: (np.concatenate([d[k] for d in ds]) if isinstance(ds[0][k], np.ndarray) else sum((d[k] for d in ds), []))
            for k in ds[0]}


def repeat(d, n):
    return join(*([d] * n)) if n > 0 else take(d, [])


# ---------------------------------------------------------------------------------------------
# The readings of models/head_angles.xml (landmarks.fit_pose_readings)

def mirrored_feats(x):
    return landmarks.mirrored_pose(x, np.zeros((len(x), 2)))[0][len(x):]


def looks(d, mirrored=False):
    """The appearance reading's inputs (landmarks.appearance_features) from the cached crops and
    pose features."""
    hog = landmarks.pose_hog()
    feats = mirrored_feats(d["feats"]) if mirrored else d["feats"]
    return np.array([landmarks.appearance_row(c, f, mirrored, hog) for c, f in zip(d["crops"], feats)])


def anchor_inputs(d, points, look):
    """Frontal anchors (a face dict) as landmarks.fit_pose_readings takes them, counted `points`
    times by the points' readings and `look` times by the look's."""
    return {"feats": d["feats"], "looks": looks(d), "mirrored": looks(d, True), "points": points, "look": look}


def fit_parts(genki, portraits, smiling, yaw_offset=False, anchors=None, draws=None):
    """The points' reading and the look's reading fitted on these faces (functions of a face dict),
    and the points' ridge and network. `draws`: copies of `genki` with their points moved (cv
    --noisy), which the network and the look fit on, each face counted as many times; the ridge
    keeps `genki` alone (its penalty is chosen by leave-one-out, which copies of a face would fool)."""
    few = take(genki, [i for i, k in enumerate(genki["keys"]) if landmarks.unit_rng(k[0]).random() < 0.15])
    fit = join(*draws) if draws else genki
    every = join(portraits, smiling)
    ridge, network, appearance, _ = landmarks.fit_pose_readings(
        (few["feats"], few["labels"]), (fit["feats"], fit["labels"], looks(fit), looks(fit, True)),
        portraits["feats"], (looks(every), looks(every, True)), yaw_offset, copies=len(draws) if draws else 1,
        anchors=anchors)
    points = lambda d: (ridge.predict(d["feats"]) + landmarks.network_reading(network, d["feats"])) / 2
    look = lambda d: appearance.predict(looks(d))
    return points, look, ridge, network


def anchored_readings(genki, portraits, smiling, anchors, weights, places, embedded):
    """{name: reading} of the embedded mean with the frontal anchors (yaw 0, not pitch) counted
    each of `weights` times in the points' reading, the look's reading or both (`places`)."""
    points, look = embedded["points (embedded before)"], embedded["appearance alone"]
    out = {}
    for w in weights:
        a_points, a_look, _, _ = fit_parts(genki, portraits, smiling, anchors=anchor_inputs(anchors, w, w))
        pair = {"points": (a_points, look), "look": (points, a_look), "both": (a_points, a_look)}
        for place in places:
            p, lk = pair[place]
            out[f"mean, anchors x{w} in {place}"] = lambda d, p=p, lk=lk: (p(d) + lk(d)) / 2
    return out


def fit_readings(genki, portraits, smiling, seeds=1, yaw_offset=False):
    """The embedded recipe on these faces: {reading name: function of a face dict}; with
    `yaw_offset`, the readings moved to GENKI's label yaw zero (a variant; not embedded). With seeds > 1, also
    the points' network of that many seeds averaged (a variant; not embedded)."""
    points, look, ridge, network = fit_parts(genki, portraits, smiling, yaw_offset)
    out = {"points (embedded before)": points, "appearance alone": look,
           "mean of points and appearance": lambda d: (points(d) + look(d)) / 2}
    if seeds > 1:
        zeros = np.zeros((len(portraits["feats"]), 2))
        n = landmarks.POSE_NET_PORTRAITS
        x, y = landmarks.mirrored_pose(np.vstack([genki["feats"]] + [portraits["feats"]] * n),
                                       np.vstack([genki["labels"]] + [zeros] * n))
        nets = [network] + [landmarks.pose_network(x, y, seed) for seed in range(2, seeds + 1)]
        many = lambda d: (ridge.predict(d["feats"]) + np.mean([landmarks.network_reading(m, d["feats"]) for m in nets], 0)) / 2
        out[f"points, {seeds} network seeds"] = many
        out[f"mean of points ({seeds} network seeds) and appearance"] = lambda d: (many(d) + look(d)) / 2
    return out


def all_readings(genki, portraits, smiling, args, anchors=None):
    """The embedded recipe's readings, and the variants the options ask for (`anchors`: the
    frontal anchors' face dict for --anchors)."""
    out = fit_readings(genki, portraits, smiling, args.seeds)
    if anchors is not None:
        out.update(anchored_readings(genki, portraits, smiling, anchors, args.anchor_weights, args.anchor_in, out))
    if args.yaw_offset:
        moved = fit_readings(genki, portraits, smiling, yaw_offset=True)
        out["mean of points and appearance, moved to GENKI's yaw zero"] = moved["mean of points and appearance"]
    if args.look:
        out.update(look_readings(genki, join(portraits, smiling), args, out))
    if args.boost:
        out.update(boost_readings(genki, join(portraits, smiling), args, out))
    if args.noisy:
        out.update(noisy_readings(genki, portraits, smiling, args))
    return out


# ---------------------------------------------------------------------------------------------
# Fits on training-split points made as noisy as held-out ones (cv --noisy K)

EYE_FEATURES = [landmarks.POSE_POINTS.index(k) for k in range(36, 48)]   # the eye points among the pose points


def extra_noise(feats, truth, learnt, diagonal=False):
    """The covariance of the pose features' error (library's against the teacher's) on the faces
    the landmark networks never saw, less the one on the faces they learnt from (`learnt`), its
    negative directions dropped: the noise that makes learnt faces' features read like unseen
    ones'. `diagonal`: each feature's variance alone (the full difference of a few hundred faces is
    mostly sampling noise). Faces without the teacher's points are left out."""
    have = ~np.isnan(truth).any(1)
    err = feats - truth
    c = np.cov(err[have & ~learnt].T) - np.cov(err[have & learnt].T)
    if diagonal:
        return np.diag(np.clip(np.diag(c), 0, None))
    w, v = np.linalg.eigh((c + c.T) / 2)
    return (v * np.clip(w, 0, None)) @ v.T


def releveled(p):
    """Pose points (n, 39, 2), moved, as pose features again: the eye middle at 0, the eye line
    level, the eye distance 1 (landmarks.pose_features on the pose points alone); also each face's
    eye middle, eye line angle and eye distance before."""
    left, right = p[:, EYE_FEATURES[:6]].mean(1), p[:, EYE_FEATURES[6:]].mean(1)
    along = right - left
    d = np.linalg.norm(along, axis=1)
    c, s = along[:, 0] / d, along[:, 1] / d
    mid = (left + right) / 2
    q = p - mid[:, None]
    out = np.stack([q[..., 0] * c[:, None] + q[..., 1] * s[:, None], -q[..., 0] * s[:, None] + q[..., 1] * c[:, None]], 2)
    return (out / d[:, None, None]).reshape(len(p), -1), mid, np.arctan2(s, c), d


def recut(crop, mid, angle, d):
    """The pose frame of eyes moved to `mid`, turned by `angle` and `d` eye distances apart (in the
    eye frame the crop was cut by), from the crop: the library cuts the frame 2.2 eye distances
    wide, centred 0.7 eye distances below the eyes' middle, turned with the eye line."""
    side = landmarks.POSE_CROP
    k, m = side / landmarks.EYE_BOX_SIDE, (side - 1) / 2.0
    to_frame = np.array([[1 / k, 0, -m / k], [0, 1 / k, -m / k + landmarks.EYE_BOX_DROP], [0, 0, 1]])
    c, s = np.cos(angle) / d, np.sin(angle) / d
    to_new = np.array([[c, s, -(c * mid[0] + s * mid[1])], [-s, c, s * mid[0] - c * mid[1]], [0, 0, 1]])
    to_crop = np.array([[k, 0, m], [0, k, m - k * landmarks.EYE_BOX_DROP], [0, 0, 1]])
    warp = (to_crop @ to_new @ to_frame)[:2]
    return cv2.warpAffine(crop, warp, (side, side), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)


def noisy_draw(d, cov, which, rng):
    """The faces of `d` with the pose points of faces `which` moved by noise of covariance `cov`
    (in the eye frame) and their frame crops cut again from the moved eyes."""
    feats, crops = d["feats"].copy(), d["crops"].copy()
    i = np.flatnonzero(which)
    moved = (feats[i] + rng.multivariate_normal(np.zeros(len(cov)), cov, len(i), method="eigh")).reshape(len(i), -1, 2)
    feats[i], mid, angle, dist = releveled(moved)
    for j, face in enumerate(i):
        crops[face] = recut(crops[face], mid[j], angle[j], dist[j])
    return dict(d, feats=feats, crops=crops)


def fit_noisy_readings(genki, learnt, portraits, smiling, cov, draws, seed=1):
    """The embedded recipe's readings fitted on `draws` noisy draws of the `learnt` GENKI faces'
    points (the others given as they are in each draw); the ridge on the first draw alone."""
    rng = np.random.default_rng(seed)
    moved = [noisy_draw(genki, cov, learnt, rng) for _ in range(draws)]
    points, look, _, _ = fit_parts(moved[0], portraits, smiling, draws=moved)
    return {"points": points, "appearance": look, "mean": lambda d: (points(d) + look(d)) / 2}


def noisy_readings(genki, portraits, smiling, args):
    """{name: reading} of the noisy fits the options ask for (noise from the fit's own faces)."""
    learnt_keys = {k[0] for k in load("genki_train")["keys"]}
    learnt = np.array([k[0] in learnt_keys for k in genki["keys"]])
    cov = extra_noise(genki["feats"], teacher_feats(genki, teacher_table()), learnt, args.noise_model == "diagonal")
    out = {}
    for scale in args.noise_scale:
        fit = fit_noisy_readings(genki, learnt, portraits, smiling, cov * scale ** 2, args.noisy)
        tag = f"{args.noise_model} noise x{scale:g}, {args.noisy} draws"
        out[f"mean, training-split points noisy ({tag})"] = fit["mean"]
        out[f"points, noisy ({tag})"] = fit["points"]
    return out


# ---------------------------------------------------------------------------------------------
# Readings from the first stage's hidden layer (the look the landmark network computed anyway)

def look_inputs(d, points_scale, parts=("face",)):
    """The looks of `parts` (face, eyes, mouth), then the pose features (none when points_scale is 0)."""
    names = {"face": ["look_face"], "eyes": ["look_eye_left", "look_eye_right"], "mouth": ["look_mouth"]}
    blocks = [d[n] for part in parts for n in names[part]]
    return np.hstack(blocks + ([d["feats"]] if points_scale else []))


def look_standardiser(x, points_scale):
    """x -> standardised x, the pose features' columns then times points_scale (the look's
    columns against the points' in the penalty)."""
    mean, sd = x.mean(0), x.std(0)
    sd[sd < 1e-6] = 1
    weight = np.ones(x.shape[1])
    if points_scale:
        weight[-len(landmarks.POSE_POINTS) * 2:] = points_scale
    return lambda v: (v - mean) / sd * weight


def look_fit_rows(genki, portraits, args, points_scale):
    x = np.vstack([look_inputs(genki, points_scale, args.look_parts)] +
                  [look_inputs(portraits, points_scale, args.look_parts)] * args.portraits)
    y = np.vstack([genki["labels"]] + [np.zeros((len(portraits["labels"]), 2))] * args.portraits)
    return x, y, look_standardiser(x, points_scale)


def fit_look(genki, portraits, args, points_scale):
    """A ridge regression (standardised inputs, penalty args.look_alpha) from the look (and the
    points) to yaw and pitch, on the GENKI faces and the portraits at 0 counted args.portraits
    times; not mirrored (the look of a mirrored face is not known without another pass)."""
    from sklearn.linear_model import Ridge
    x, y, z = look_fit_rows(genki, portraits, args, points_scale)
    model = Ridge(alpha=args.look_alpha).fit(z(x), y)
    return lambda d: model.predict(z(look_inputs(d, points_scale, args.look_parts)))


def fit_look_network(genki, portraits, args, points_scale, seed=1):
    """A network of one hidden layer (args.look_hidden rectified units, sklearn) on the same inputs."""
    from sklearn.neural_network import MLPRegressor
    x, y, z = look_fit_rows(genki, portraits, args, points_scale)
    net = MLPRegressor((args.look_hidden,), alpha=args.look_net_alpha, max_iter=3000, random_state=seed).fit(z(x), y)
    return lambda d: net.predict(z(look_inputs(d, points_scale, args.look_parts)))


def look_readings(genki, portraits, args, embedded):
    """{name: reading} of the look's readings and their means with the embedded ones."""
    points, mean = embedded["points (embedded before)"], embedded["mean of points and appearance"]
    out = {}
    for scale in args.look_points:
        tag = f"look + points x{scale:g}" if scale else "look alone"
        look = fit_look(genki, portraits, args, scale)
        out[tag] = look
        out[f"mean of points and {tag}"] = lambda d, look=look: (points(d) + look(d)) / 2
        out[f"mean of embedded and {tag}"] = lambda d, look=look: (mean(d) + look(d)) / 2
        out[f"mean of the three with {tag}"] = lambda d, look=look: (2 * mean(d) + look(d)) / 3
        if args.look_network:
            net = fit_look_network(genki, portraits, args, scale)
            out[f"network on {tag}"] = net
            out[f"mean of embedded and network on {tag}"] = lambda d, net=net: (mean(d) + net(d)) / 2
            out[f"mean of the three with network on {tag}"] = lambda d, net=net: (2 * mean(d) + net(d)) / 3
    return out


def fit_boost(genki, portraits, args, with_look):
    """Gradient-boosted trees (sklearn's HistGradientBoostingRegressor, one per angle) on the pose
    features, mirrored, or on the features and the look (not mirrored); the portraits at 0
    counted args.portraits times."""
    from sklearn.ensemble import HistGradientBoostingRegressor
    x = np.vstack([genki["feats"]] + [portraits["feats"]] * args.portraits)
    y = np.vstack([genki["labels"]] + [np.zeros((len(portraits["labels"]), 2))] * args.portraits)
    if with_look:
        x = np.hstack([x, np.vstack([genki["look_face"]] + [portraits["look_face"]] * args.portraits)])
        inputs = lambda d: np.hstack([d["feats"], d["look_face"]])
    else:
        x, y = landmarks.mirrored_pose(x, y)
        inputs = lambda d: d["feats"]
    models = [HistGradientBoostingRegressor(learning_rate=args.boost_rate, max_iter=args.boost_trees, max_leaf_nodes=15,
                                            l2_regularization=1.0, random_state=1).fit(x, y[:, k]) for k in range(2)]
    return lambda d: np.stack([m.predict(inputs(d)) for m in models], 1)


def boost_readings(genki, portraits, args, embedded):
    mean = embedded["mean of points and appearance"]
    out = {}
    for with_look in (False, True):
        tag = "trees on points and look" if with_look else "trees on points"
        trees = fit_boost(genki, portraits, args, with_look)
        out[tag] = trees
        out[f"mean of embedded and {tag}"] = lambda d, t=trees: (mean(d) + t(d)) / 2
        out[f"mean of the three with {tag}"] = lambda d, t=trees: (2 * mean(d) + t(d)) / 3
    return out


# ---------------------------------------------------------------------------------------------
# The network on the crop (and the points)

def make_net(width, points, hidden):
    import torch
    from torch import nn
    from vela_train.landmark_net import block

    class PoseNet(nn.Module):
        """Four stages halving the side (48 -> 3), each a strided 3x3 convolution after a 3x3 one
        at the stage's input scale; the 3x3 map flattened (with the pose points when `points`)
        into a hidden layer and the two angles over 10 degrees."""

        def __init__(self):
            super().__init__()
            w = width
            layers = block(1, w, 1) + block(w, w, 2)
            layers += block(w, 2 * w, 1) + block(2 * w, 2 * w, 2)
            layers += block(2 * w, 4 * w, 1) + block(4 * w, 4 * w, 2)
            layers += block(4 * w, 8 * w, 2)
            self.features = nn.Sequential(*layers, nn.Flatten())
            self.points = points
            self.head = nn.Sequential(nn.Dropout(0.3), nn.Linear(8 * w * 9 + points, hidden), nn.ReLU(inplace=True),
                                      nn.Linear(hidden, 2))

        def forward(self, crop, feats=None):
            h = self.features(crop)
            if self.points:
                h = torch.cat([h, feats], 1)
            return self.head(h)
    return PoseNet()


def augment(x, f, y, gen):
    """Mirroring (yaw negated, the points' permutation), a shift of up to a pixel, blur, gamma
    and noise. x: (n, 1, s, s) float 0..255."""
    import torch
    from torch import nn
    n = x.shape[0]
    flip = torch.rand(n, generator=gen) < 0.5
    x, f, y = x.clone(), f.clone(), y.clone()
    if flip.any():
        x[flip] = x[flip].flip(-1)
        f[flip] = torch.from_numpy(mirrored_feats(f[flip].numpy())).float()
        y[flip, 0] = -y[flip, 0]
    dx, dy = [int(v) for v in torch.randint(-1, 2, (2,), generator=gen)]
    x = torch.roll(x, (dy, dx), (2, 3))
    gamma = torch.exp(torch.randn(n, 1, 1, 1, generator=gen) * 0.3)
    x = 255.0 * (x / 255.0).clamp(0, 1) ** gamma
    blur = torch.rand(n, generator=gen) < 0.3
    if blur.any():
        x[blur] = nn.functional.avg_pool2d(x[blur], 3, 1, 1, count_include_pad=False)
    x = x + torch.randn(x.shape, generator=gen) * torch.rand(n, 1, 1, 1, generator=gen) * 6.0
    return x.clamp(0, 255), f, y


class CropReading:
    """A trained pose network with the standardisation of its point inputs."""

    def __init__(self, net, mean, sd):
        self.net, self.mean, self.sd = net, mean, sd

    def inputs(self, d):
        import torch
        from vela_train.landmark_net import standardise
        x = standardise(torch.from_numpy(d["crops"]).float().unsqueeze(1))
        f = torch.from_numpy((d["feats"] - self.mean) / self.sd).float()
        return x, f

    def __call__(self, d):
        import torch
        self.net.eval()
        with torch.no_grad():
            x, f = self.inputs(d)
            out = self.net(x, f).numpy() * 10.0
            # The mean of the face and its mirror image.
            xm, fm = x.flip(-1), torch.from_numpy((mirrored_feats(d["feats"]) - self.mean) / self.sd).float()
            om = self.net(xm, fm).numpy() * 10.0
        return (out + om * np.array([-1.0, 1.0])) / 2


def fit_crop(data, args, seed=1, log=print):
    import torch
    from vela_train.landmark_net import standardise
    from vela_train.torch_trainer import seeded_torch
    gen = seeded_torch(seed, args.threads)
    mean = data["feats"].mean(0)
    sd = data["feats"].std(0) + 1e-6
    net = make_net(args.width, data["feats"].shape[1] if args.points else 0, args.hidden)
    x_all = torch.from_numpy(data["crops"]).float().unsqueeze(1)
    f_all = torch.from_numpy(data["feats"]).float()
    y_all = torch.from_numpy(data["labels"] / 10.0).float()
    n = len(x_all)
    steps = args.epochs * ((n + args.batch - 1) // args.batch)
    opt = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=args.decay)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=args.lr, total_steps=steps)
    loss_fn = torch.nn.SmoothL1Loss()
    start = time.time()
    for epoch in range(args.epochs):
        net.train()
        order = torch.randperm(n, generator=gen)
        total = 0.0
        for b in range(0, n, args.batch):
            i = order[b:b + args.batch]
            x, f, y = augment(x_all[i], f_all[i], y_all[i], gen)
            f = (f - torch.from_numpy(mean).float()) / torch.from_numpy(sd).float()
            loss = loss_fn(net(standardise(x), f), y)
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            total += float(loss) * len(i)
        if epoch == args.epochs - 1 or epoch % 10 == 0:
            log(f"  epoch {epoch + 1}/{args.epochs}: loss {total / n:.4f} ({time.time() - start:.0f} s)")
    return CropReading(net, mean, sd)


# ---------------------------------------------------------------------------------------------
# The points' train/held-out gap: the landmark networks learnt from the training split's faces
# (with the dlib teacher's points), so the library's points may be closer to the truth on those
# faces than on faces they never saw, and the pose fits learn from points cleaner than the ones
# they read (measured: training/notes/pose_experiment.md).

# The pose points by part (indices into the 68), as the pose features hold them.
POSE_GROUPS = {"chin": [8], "brows": list(range(17, 27)), "nose": list(range(27, 36)), "eyes": list(range(36, 48)),
               "mouth": list(range(48, 55))}


@functools.lru_cache(maxsize=1)
def teacher_table():
    """The dlib teacher's points by catalogue key (work/teacher.csv; read only)."""
    return {r["key"]: landmarks.teacher_points(r) for r in catalogue_io.read_rows(catalogue_io.TEACHER)
            if r["status"] == "ok"}


def teacher_feats(d, table):
    """The pose features of the teacher's points of each face (NaN where the teacher has none)."""
    nan = np.full(2 * len(landmarks.POSE_POINTS), np.nan)
    return np.array([landmarks.pose_features(table[k[0]]) if k[0] in table else nan for k in d["keys"]])


def point_errors(points, truth):
    """{group: each face's mean point distance over the truth's eye distance}."""
    eyes = truth[:, 36:42].mean(1), truth[:, 42:48].mean(1)
    d = np.linalg.norm(eyes[1] - eyes[0], axis=1)
    dist = np.linalg.norm(points - truth, axis=2) / d[:, None]
    out = {g: dist[:, idx].mean(1) for g, idx in POSE_GROUPS.items()}
    return dict(out, **{"eye centres": np.maximum(*[np.linalg.norm(points[:, a:a + 6].mean(1) - truth[:, a:a + 6].mean(1), axis=1)
                                                    for a in (36, 42)]) / d})


def feature_errors(feats, truth):
    """{group: each face's mean distance of its pose features (eye-aligned, eye distance 1)}."""
    dist = np.linalg.norm((feats - truth).reshape(len(feats), -1, 2), axis=2)
    where = {k: i for i, k in enumerate(landmarks.POSE_POINTS)}
    return {g: dist[:, [where[k] for k in idx]].mean(1) for g, idx in POSE_GROUPS.items()}


def main_gap(args):
    """The library's points against the teacher's on the faces the landmark networks learnt from
    (training split) and on faces they never saw (validation split), by part of the face."""
    table = teacher_table()
    lines = ["The library's points against the dlib teacher's (error over the teacher's eye distance: mean / median / "
             "90th percentile; worst eye centre for 'eye centres'; 'features': the pose features' distance, "
             "in the library's own eye frame):", ""]
    for kind in ("points", "features"):
        groups = list(POSE_GROUPS) + (["eye centres"] if kind == "points" else [])
        lines += [f"{kind}:", "", "| faces | n | " + " | ".join(groups) + " |", "|---|---|" + "---|" * len(groups)]
        for name in args.names:
            d = load(name)
            have = np.array([k[0] in table for k in d["keys"]])
            if kind == "points":
                truth = np.array([table[k[0]] for k, h in zip(d["keys"], have) if h])
                e = point_errors(np.load(os.path.join(OUT, f"{name}_points.npy"))[have], truth)
            else:
                e = feature_errors(d["feats"][have], teacher_feats(take(d, np.flatnonzero(have)), table))
            lines.append(f"| {name} | {have.sum()} | " + " | ".join(
                f"{np.mean(e[g]):.4f} / {np.median(e[g]):.4f} / {np.percentile(e[g], 90):.4f}" for g in groups) + " |")
        lines.append("")
    text = "\n".join(lines)
    print(text)
    with open(os.path.join(OUT, "gap.md"), "w") as f:
        f.write(text + "\n")


# ---------------------------------------------------------------------------------------------
# Figures

def rates(pred, labels):
    worst_label = np.abs(labels).max(1)
    worst = np.abs(pred).max(1)
    big, small = worst_label >= 13, worst_label <= 3
    return {"fail13": float(np.mean(worst[big] > 8)), "pass3": float(np.mean(worst[small] <= 8)),
            "mae": np.abs(pred - labels).mean(0), "big": int(big.sum()), "small": int(small.sum())}


def split_lines(readings, labels, n_train):
    """The fold figures by the held-out face's own split: the GENKI faces come training split first
    (the first n_train), then validation split."""
    out = ["", "By the held-out face's split (fails at ≥ 13° / passes within 3° / yaw and pitch error):", "",
           "| reading | training-split faces | validation-split faces |", "|---|---|---|"]
    parts = (slice(0, n_train), slice(n_train, len(labels)))
    for name, pred in readings.items():
        cells = []
        for part in parts:
            r = rates(pred[part], labels[part])
            cells.append(f"{r['fail13']:.1%} of {r['big']} / {r['pass3']:.1%} of {r['small']} / "
                         f"{r['mae'][0]:.2f}° / {r['mae'][1]:.2f}°")
        out.append(f"| {name} | " + " | ".join(cells) + " |")
    return out


def cleaned(genki, portraits, smiling, limit):
    """The GENKI faces whose labels the embedded recipe, fitted on them all, reads within `limit`
    degrees on both angles (faces whose labels disagree most with their look are left out of the
    fit; every figure still counts every face with its label)."""
    read = fit_readings(genki, portraits, smiling)["mean of points and appearance"]
    keep = np.abs(read(genki) - genki["labels"]).max(1) <= limit
    return take(genki, np.flatnonzero(keep))


# Frontal anchors: faces frontal by construction (a fixed frontal camera, the person facing it),
# whose yaw is 0 and whose pitch is not known: Yale's 15 people under 11 conditions (expressions,
# glasses, light from either side) and CMU's "straight" faces (with and without sunglasses).
ANCHOR_GROUPS = {"yale": "yale_train", "cmu": "cmu_train"}


def pose_names(d):
    return np.array([k[1] for k in d["keys"]])


def frontal_anchors(sets):
    """The training people's anchor faces of `sets` (keys of ANCHOR_GROUPS), one face dict."""
    parts = []
    for s in sets:
        d = load(ANCHOR_GROUPS[s])
        if s == "cmu":
            d = take(d, np.flatnonzero(pose_names(d) == "straight"))
        parts.append(d)
    return join(*parts)


def check_sets():
    """The anchor sets' validation people (no fit sees them): Yale, CMU straight, CMU turned or
    raised (left, right, up); empty when their rows are not made."""
    if not all(os.path.exists(os.path.join(OUT, f"{n}_keys.txt")) for n in ("yale_val", "cmu_val")):
        return {}
    cmu = load("cmu_val")
    names = pose_names(cmu)
    out = {"Yale val": load("yale_val"), "CMU val straight": take(cmu, np.flatnonzero(names == "straight"))}
    for pose in ("left", "right", "up"):
        out[f"CMU val {pose}"] = take(cmu, np.flatnonzero(names == pose))
    return {k: d for k, d in out.items() if len(d["feats"])}


def main_cv(args):
    g = join(load("genki_train"), load("genki_val"))
    frl_tr, frl_val = load("frl_train"), load("frl_val")
    smiling = load("frl_smile_train") if args.smiling else take(frl_tr, [])
    from sklearn.model_selection import KFold
    folds = list(KFold(5, shuffle=True, random_state=args.fold_seed).split(g["feats"]))
    anchors = frontal_anchors(args.anchors) if args.anchors else None
    checks = check_sets()
    readings = {}
    frl = {}

    def add(name, idx, pred):
        readings.setdefault(name, np.zeros_like(g["labels"]))[idx] = pred
    for k, (tr, te) in enumerate(folds):
        gt, gv = take(g, tr), take(g, te)
        if args.clean:
            gt = cleaned(gt, frl_tr, smiling, args.clean)
        for name, read in all_readings(gt, frl_tr, smiling, args, anchors).items():
            add(name, te, read(gv))
        if args.network:
            print(f"fold {k + 1}: {len(tr)} training faces")
            portraits = join(frl_tr, smiling)
            portraits = dict(portraits, labels=np.zeros_like(portraits["labels"]))
            add("network on the crop", te, fit_crop(join(gt, repeat(portraits, args.portraits)), args)(gv))
    # The FRL portraits by the recipes fitted on every GENKI face.
    g_fit = cleaned(g, frl_tr, smiling, args.clean) if args.clean else g
    checked = {}
    for name, read in all_readings(g_fit, frl_tr, smiling, args, anchors).items():
        frl[name] = (read(frl_tr), read(frl_val))
        checked[name] = {k: read(d) for k, d in checks.items()}
    if args.network:
        portraits = join(frl_tr, smiling)
        portraits = dict(portraits, labels=np.zeros_like(portraits["labels"]))
        net = fit_crop(join(g, repeat(portraits, args.portraits)), args)
        frl["network on the crop"] = (net(frl_tr), net(frl_val))
        if args.save:
            import torch
            torch.save({"state": net.net.state_dict(), "mean": net.mean, "sd": net.sd, "args": vars(args)},
                       os.path.join(OUT, f"net{args.tag}.pt"))
        points = "points (embedded before)"
        readings["mean of points and network"] = (readings[points] + readings["network on the crop"]) / 2
        frl["mean of points and network"] = tuple((a + b) / 2 for a, b in zip(frl[points], frl["network on the crop"]))
    np.save(os.path.join(OUT, f"cv{args.tag}.npy"), {"readings": readings, "frl": frl, "labels": g["labels"],
                                                      "keys": g["keys"]}, allow_pickle=True)
    lines = [f"{len(g['labels'])} GENKI training and validation faces, five folds; run {args.tag or '-'}: {vars(args)}", "",
             "| reading | fails at ≥ 13° | passes within 3° | yaw / pitch error | FRL train / validation over 8° "
             "| FRL train / val median pitch |", "|---|---|---|---|---|---|"]
    for name, pred in readings.items():
        r = rates(pred, g["labels"])
        over = [int((np.abs(p).max(1) > 8).sum()) for p in frl[name]]
        med = [float(np.median(p[:, 1])) for p in frl[name]]
        lines.append(f"| {name} | {r['fail13']:.1%} | {r['pass3']:.1%} | {r['mae'][0]:.2f}° / {r['mae'][1]:.2f}° | "
                     f"{over[0]} of {len(frl[name][0])} / {over[1]} of {len(frl[name][1])} | {med[0]:+.1f}° / {med[1]:+.1f}° |")
    lines.append(f"({r['big']} faces at ≥ 13°, {r['small']} within 3°)")
    if checks:
        lines += ["", "Faces no fit saw (validation people), by the readings fitted on every GENKI face: over 8° (frontal "
                  "faces) or failed (turned or raised faces), and median yaw / pitch:", "",
                  "| reading | " + " | ".join(f"{k} ({len(d['feats'])})" for k, d in checks.items()) + " |",
                  "|---|" + "---|" * len(checks)]
        for name, got in checked.items():
            cells = [f"{int((np.abs(p).max(1) > 8).sum())}: {np.median(p[:, 0]):+.1f}° / {np.median(p[:, 1]):+.1f}°"
                     for p in got.values()]
            lines.append(f"| {name} | " + " | ".join(cells) + " |")
    lines += split_lines(readings, g["labels"], len(load("genki_train")["labels"]))
    lines.append("")
    lines.append("At other limits (fails at ≥ 13° / passes within 3°):")
    wl = np.abs(g["labels"]).max(1)
    for name, pred in readings.items():
        w = np.abs(pred).max(1)
        lines.append(f"- {name}: " + ", ".join(f"±{lim}°: {np.mean(w[wl >= 13] > lim):.1%} / {np.mean(w[wl <= 3] <= lim):.1%}"
                                                for lim in (7, 7.5, 8, 8.5, 9)))
    text = "\n".join(lines)
    print(text)
    with open(os.path.join(OUT, f"cv{args.tag}.md"), "w") as f:
        f.write(text + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("rows")
    r.add_argument("--groups", nargs="*")
    c = sub.add_parser("cv")
    c.add_argument("--epochs", type=int, default=20)
    c.add_argument("--batch", type=int, default=64)
    c.add_argument("--lr", type=float, default=2e-3)
    c.add_argument("--decay", type=float, default=1e-2)
    c.add_argument("--width", type=int, default=8)
    c.add_argument("--hidden", type=int, default=64)
    c.add_argument("--points", action="store_true", help="the pose points as a second input")
    c.add_argument("--portraits", type=int, default=3, help="how many times the FRL portraits are counted")
    c.add_argument("--no-smiling", dest="smiling", action="store_false",
                   help="the appearance reading (and the network) without the smiling FRL training portraits")
    c.add_argument("--network", action="store_true", help="also the network on the crop (a few minutes a fold)")
    c.add_argument("--threads", type=int, default=1, help="torch threads (1: the shared machine ran 4 times faster than with 2)")
    c.add_argument("--save", action="store_true", help="keep the network fitted on every face")
    c.add_argument("--look", action="store_true", help="also the readings from the first stage's hidden layer")
    c.add_argument("--look-alpha", type=float, default=100.0, help="their ridge's penalty (standardised inputs)")
    c.add_argument("--look-parts", nargs="*", default=["face"], choices=["face", "eyes", "mouth"],
                   help="whose hidden layers: the first stage's (face), the eye network's, the mouth network's")
    c.add_argument("--look-points", type=float, nargs="*", default=[0, 1], help="the pose features' scales beside the look (0: the look alone)")
    c.add_argument("--look-network", action="store_true", help="also a one-hidden-layer network on the same inputs")
    c.add_argument("--look-hidden", type=int, default=16)
    c.add_argument("--look-net-alpha", type=float, default=1.0)
    c.add_argument("--boost", action="store_true", help="also gradient-boosted trees on the points (and the look)")
    c.add_argument("--boost-trees", type=int, default=300)
    c.add_argument("--boost-rate", type=float, default=0.05)
    c.add_argument("--clean", type=float, default=0,
                   help="fit without the faces the embedded recipe (fitted on them) reads further than this many degrees from their labels")
    c.add_argument("--seeds", type=int, default=1, help="also the points' network of this many seeds averaged")
    c.add_argument("--yaw-offset", action="store_true",
                   help="also the embedded mean moved to GENKI's label yaw zero (a variant; not embedded)")
    c.add_argument("--anchors", nargs="*", default=[], choices=sorted(ANCHOR_GROUPS),
                   help="also the embedded recipe with these frontal anchors (training people) at yaw 0, pitch not taught")
    c.add_argument("--anchor-weights", type=int, nargs="*", default=[1, 3, 5], help="how many times the anchors count")
    c.add_argument("--anchor-in", nargs="*", default=["points", "look", "both"], choices=["points", "look", "both"],
                   help="which readings see the anchors")
    c.add_argument("--noisy", type=int, default=0,
                   help="also the embedded recipe fitted on this many draws of the training-split faces' points made "
                        "as noisy as the validation-split faces' (against the teacher's points)")
    c.add_argument("--noise-scale", type=float, nargs="*", default=[1.0], help="the noise's spread, times")
    c.add_argument("--noise-model", choices=["full", "diagonal"], default="diagonal",
                   help="the noise's covariance: the whole difference, or each feature's variance alone")
    c.add_argument("--fold-seed", type=int, default=1, help="the folds' draw")
    c.add_argument("--tag", default="")
    gp = sub.add_parser("gap")
    gp.add_argument("--names", nargs="*", default=["genki_train", "genki_val", "frl_train", "frl_val", "frl_smile_train"])
    sub.add_parser("install")
    args = ap.parse_args()
    os.makedirs(OUT, exist_ok=True)
    if args.cmd == "install":
        fit = landmarks.fit_pose(catalogue_io.catalogue(), write=True)
        print({k: v for k, v in fit.items() if k not in ("predict", "portraits")})
    elif args.cmd == "gap":
        main_gap(args)
    elif args.cmd == "rows":
        g = groups(catalogue_io.catalogue())
        for name in args.groups or list(g):
            make_rows(name, g[name])
    else:
        main_cv(args)


if __name__ == "__main__":
    main()
