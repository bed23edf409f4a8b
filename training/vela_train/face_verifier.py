"""The face verifier: a 2124-1 tanh network on the LBP description of a cascade candidate
scaled to 32 x 32; +1 face, -1 not a face.

Samples are what inference sees: the library's own cascade candidates (vela_features
candidates) on images enlarged so the face is at least the 160 px the analysis looks for, their
LBP rows from the library's own descriptor (vela_features face-verifier).

- Positives: candidates on face photos that sit on the known face (both eyes inside, size and
  eye position plausible for a face box), plus small shift/scale jitter of them for training.
- Negatives: candidates on the non-face sets, and candidates on face photos that lie clearly
  away from the face (overlap < 0.2 with the face box) in photos where the teacher's detector saw
  no second face; then random windows on both kinds of images that a first model scores highest
  (mined hard negatives).
- In between (a candidate half on the face) is left out.
"""
import csv
import os
import subprocess

import numpy as np

from . import catalogue_io, my_nn, nets, paths, report, rowfile, roundtrip, teacher
from .sampling import CANDIDATE_ON_FACE, on_face, rng_for, unit_hash

NAME = "face_verifier"
FEATURES_TOOL = paths.tool("vela_features")
OUT = os.path.join(paths.WORK, NAME)
SEED = 7
C = 10.0              # inverse L2 strength of the logistic fit (chosen on the validation split)
WINDOW_WEIGHT = 0.1   # weight of a random window relative to a candidate
HARD_SHARE = 0.1      # share of the minable windows that become hard negatives
PROCESSES = 2         # tool processes searching for candidates at once (one per core)

FACE_SETS = ["lfw", "orl_faces", "yalefaces", "300w_afw_helen", "frl_london_set", "caltech_faces_1999_subset",
             "genki4k_smile", "cmu_faces_pose_sunglasses"]
NONFACE_SETS = ["nonface_negatives", "indoor_scenes_negatives"]
# Sets photographed one person at a time: a candidate away from that face is not a face. News and
# web photos (LFW, 300-W, GENKI) often show other people too, so their off-face candidates are
# left out rather than taken as negatives.
SINGLE_PERSON_SETS = ["orl_faces", "yalefaces", "frl_london_set", "caltech_faces_1999_subset",
                      "cmu_faces_pose_sunglasses"]
# Rows per split drawn from the two big sets (hash order, so the draw is fixed).
CAPS = {"lfw": {"train": 1500, "val": 400, "test": 400}, "genki4k_smile": {"train": 900, "val": 200, "test": 200}}
# Photos (hash order) that also go through the face-location settings enlarged, where the cascades
# raise most of their false alarms: non-face photos at a shorter side of 1000 px (mirrored) and
# 1400 px, single-person photos 2.5 times. None from the test split (those are measured).
ENLARGED = {"train": {"non-face photo": 100, "single-person photo": 100},
            "val": {"non-face photo": 25, "single-person photo": 0}}
ENLARGED_WEIGHT = 1.0   # weight of a candidate on an enlarged photo relative to other candidates


def select_rows(rows):
    faces, nonfaces = [], []
    for r in rows:
        if r["split"] not in ("train", "val", "test"):
            continue
        if r["dataset"] in FACE_SETS and r["kind"] in ("face", "face_crop"):
            if r["dataset"] == "cmu_faces_pose_sunglasses" and r["subset"] != "faces":
                continue   # the 32 x 30 copies are too small to stand for a photo
            faces.append(r)
        elif r["dataset"] in NONFACE_SETS:
            nonfaces.append(r)
    picked = []
    for d in FACE_SETS:
        for split in ("train", "val", "test"):
            group = [r for r in faces if r["dataset"] == d and r["split"] == split]
            cap = CAPS.get(d, {}).get(split)
            if cap and len(group) > cap:
                group = sorted(group, key=lambda r: unit_hash(SEED, catalogue_io.row_key(r)))[:cap]
            picked += group
    return picked, nonfaces


def eyes_of(row, taught):
    """Eye centres (image left, image right) from the row's hand annotation, else the teacher."""
    if row["eye_left_x"]:
        return (np.array([float(row["eye_left_x"]), float(row["eye_left_y"])]),
                np.array([float(row["eye_right_x"]), float(row["eye_right_y"])]))
    t = taught.get(catalogue_io.row_key(row))
    if t and t["status"] == "ok":
        return (np.array([float(t["eye_left_x"]), float(t["eye_left_y"])]),
                np.array([float(t["eye_right_x"]), float(t["eye_right_y"])]))
    return None


def face_box(left, right):
    """The square a frontal cascade box takes around a face with these eyes (x, y, w, h): on
    300-W and FRL faces the cascade's boxes are 2.7 eye distances wide (median) with the eyes at
    0.39 of the height."""
    d = np.linalg.norm(right - left)
    mid = (left + right) / 2
    side = 2.7 * d
    return np.array([mid[0] - side / 2, mid[1] - 0.39 * side, side, side])


def iou(a, b):
    x0, y0 = max(a[0], b[0]), max(a[1], b[1])
    x1, y1 = min(a[0] + a[2], b[0] + b[2]), min(a[1] + a[3], b[1] + b[3])
    inter = max(0.0, x1 - x0) * max(0.0, y1 - y0)
    union = a[2] * a[3] + b[2] * b[3] - inter
    return inter / union if union > 0 else 0.0


def image_scale(eyes, target_eye_distance):
    """Enlargement that brings the face to the size the analysis looks for."""
    if eyes is not None:
        d = np.linalg.norm(eyes[1] - eyes[0])
        return 1.0 if d >= 75 else float(target_eye_distance / d)
    return None


def run_tool(args):
    subprocess.run([FEATURES_TOOL] + args, check=True)


def run_cached(command, lst, out, write_list):
    """Runs the tool unless the same list was already run into `out` (the list is compared)."""
    new = lst + ".new"
    with open(new, "w", newline="") as f:
        write_list(csv.writer(f, lineterminator="\n"))
    same = os.path.exists(out) and os.path.exists(lst) and open(new).read() == open(lst).read()
    os.replace(new, lst)
    if not same:
        if os.path.exists(out):
            os.remove(out)
        run_tool([command, lst, out + ".part"])
        os.replace(out + ".part", out)


def find_candidates(images, tag):
    """images: dicts with path, scale, flip. Returns {image index: [boxes]} in pixels of the
    scaled (and mirrored) image. Results are kept per image line in OUT/<tag>_candidates.csv,
    so only images not seen before go through the cascades."""
    cache_path = os.path.join(OUT, f"{tag}_candidates.csv")
    line = lambda im: f"{im['path']}|{im['scale']:.6f}|{int(im['flip'])}|{im['mode']}"
    cache = {}
    if os.path.exists(cache_path):
        for r in catalogue_io.read_rows(cache_path):
            cache.setdefault(r["image"], [])
            if r["w"]:
                cache[r["image"]].append(np.array([float(r[k]) for k in ("x", "y", "w", "h")]))
    missing = sorted({line(im) for im in images} - set(cache))
    if missing:
        # The tool searches on one thread; two processes share the work.
        parts = [missing[k::PROCESSES] for k in range(PROCESSES)]
        jobs = []
        for k, part in enumerate(parts):
            lst, out = os.path.join(OUT, f"{tag}_images{k}.csv"), os.path.join(OUT, f"{tag}_found{k}.csv")
            with open(lst, "w", newline="") as f:
                w = csv.writer(f, lineterminator="\n")
                w.writerow(["path", "scale", "flip", "mode"])
                for m in part:
                    w.writerow(m.split("|"))
            jobs.append((subprocess.Popen([FEATURES_TOOL, "candidates", lst, out]), part, out))
        for proc, part, out in jobs:
            if proc.wait() != 0:
                raise RuntimeError(f"vela_features candidates failed ({proc.returncode})")
            for m in part:
                cache[m] = []
            for r in catalogue_io.read_rows(out):
                cache[part[int(r["row"])]].append(np.array([float(r[k]) for k in ("x", "y", "w", "h")]))
        with open(cache_path + ".tmp", "w", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["image", "x", "y", "w", "h"])
            for m, boxes in sorted(cache.items()):
                for b in boxes or [None]:
                    w.writerow([m] + ([int(v) for v in b] if b is not None else ["", "", "", ""]))
        os.replace(cache_path + ".tmp", cache_path)
    return {i: cache[line(im)] for i, im in enumerate(images)}


def feature_rows(samples, tag):
    """samples: dicts with path, scale, flip, box. Returns the 2124-value rows in sample order."""
    lst = os.path.join(OUT, f"{tag}_windows.csv")
    out = os.path.join(OUT, f"{tag}_rows.vlr")
    order = sorted(range(len(samples)), key=lambda i: (samples[i]["path"], samples[i]["scale"], samples[i]["flip"]))

    def write_list(w):
        w.writerow(["path", "scale", "flip", "x", "y", "w", "h"])
        for i in order:
            s = samples[i]
            w.writerow([s["path"], f"{s['scale']:.6f}", int(s["flip"])] + [int(v) for v in s["box"]])
    run_cached("face-verifier", lst, out, write_list)
    rows = rowfile.read(out)
    result = np.empty_like(rows)
    result[np.array(order, dtype=np.int64)] = rows
    return result


def scaled_size(row_path, scale, sizes):
    import cv2
    if row_path not in sizes:
        im = cv2.imread(row_path, cv2.IMREAD_UNCHANGED)
        sizes[row_path] = (im.shape[1], im.shape[0])
    w, h = sizes[row_path]
    return int(round(w * scale)), int(round(h * scale))


def clip_ok(box, size):
    x, y, w, h = box
    return x >= 0 and y >= 0 and w >= 8 and h >= 8 and x + w <= size[0] and y + h <= size[1]


def jitter(box, rng, size, copies=2):
    out = []
    for _ in range(copies):
        x, y, w, h = box
        s = rng.uniform(0.93, 1.07)
        nw = nh = int(round(w * s))
        cx = x + w / 2 + rng.uniform(-0.05, 0.05) * w
        cy = y + h / 2 + rng.uniform(-0.05, 0.05) * h
        b = np.array([int(round(cx - nw / 2)), int(round(cy - nh / 2)), nw, nh])
        if clip_ok(b, size):
            out.append(b)
    return out


def random_windows(size, rng, count, avoid=None, min_side=160, max_side=None):
    """Square windows from min_side up to max_side (or the shorter side), not overlapping
    `avoid` by 0.2 or more."""
    out = []
    short = min(size) if max_side is None else min(min(size), max_side)
    if short < min_side:
        return out
    for _ in range(count * 4):
        side = int(rng.uniform(min_side, short))
        b = np.array([int(rng.integers(0, size[0] - side + 1)), int(rng.integers(0, size[1] - side + 1)), side, side])
        if avoid is not None and iou(b, avoid) >= 0.2:
            continue
        out.append(b)
        if len(out) == count:
            break
    return out


def build_samples(rows, log):
    faces, nonfaces = select_rows(rows)
    log(f"face rows {len(faces)}, non-face images {len(nonfaces)}")
    taught = teacher.ensure(faces)
    sizes = {}
    images = []   # dicts: row, path, scale, flip, eyes (image left, image right, scaled), single
    for r in faces:
        eyes = eyes_of(r, taught)
        if eyes is None:
            continue   # no geometry: its candidates cannot be labelled
        key = catalogue_io.row_key(r)
        scale = image_scale(eyes, rng_for(SEED, "scale", key).uniform(80, 120))
        t = taught.get(key)
        single = t is not None and t.get("faces_found") not in (None, "") and int(t["faces_found"]) <= 1
        images.append(dict(row=r, path=r["path"], scale=scale, flip=False, mode="analysis",
                           eyes=(eyes[0] * scale, eyes[1] * scale), single=single))
        # The face-location exports score the same verifier on candidates from 50 px, taken
        # from the photo as it is.
        images.append(dict(row=r, path=r["path"], scale=1.0, flip=False, mode="location", eyes=eyes, single=single))
    for r in nonfaces:
        # Each non-face photo twice: at a small size, and mirrored at a shorter side of 1000 px,
        # where the cascades have many more windows to go wrong in.
        w, h = scaled_size(r["path"], 1.0, sizes)
        short = rng_for(SEED, "scale", catalogue_io.row_key(r)).uniform(280, 640)
        versions = [(short, False)]
        if r["subset"] != "natural_images_30px":   # 30 px thumbnails stretched further say little
            versions.append((1000.0, True))
        for target, flip in versions:
            images.append(dict(row=r, path=r["path"], scale=max(1.0, target / min(w, h)), flip=flip,
                               mode="analysis", eyes=None, single=True))
        images.append(dict(row=r, path=r["path"], scale=1.0, flip=False, mode="location", eyes=None, single=True))

    found = find_candidates(images, "all")
    samples = []
    for i, im in enumerate(images):
        im["candidates"] = found.get(i, [])
        r = im["row"]
        size = scaled_size(im["path"], im["scale"], sizes)
        key = catalogue_io.row_key(r) + ("|flip" if im["flip"] else "") + ("|location" if im["mode"] == "location" else "")
        base = dict(path=im["path"], scale=im["scale"], flip=im["flip"], mode=im["mode"], split=r["split"],
                    dataset=r["dataset"], key=key)
        ref = None
        if im["eyes"] is not None:
            left, right = im["eyes"]
            ref = face_box(left, right)
        for c in found.get(i, []):
            if ref is None:
                samples.append(dict(base, box=c, label=-1, origin="candidate"))
            elif on_face(c, left, right, CANDIDATE_ON_FACE):
                samples.append(dict(base, box=c, label=1, origin="candidate"))
                if r["split"] == "train":
                    for b in jitter(c, rng_for(SEED, "jitter", key, *c), size):
                        samples.append(dict(base, box=b, label=1, origin="jitter"))
            elif im["single"] and r["dataset"] in SINGLE_PERSON_SETS and iou(c, ref) < 0.2:
                samples.append(dict(base, box=c, label=-1, origin="candidate"))
        if ref is None or im["single"]:
            # Analysis windows from 160 px; face-location windows from 50 px up to 200 px
            # (clothing, badges, hands and background at the sizes that export scores).
            low, high = (160, None) if im["mode"] == "analysis" else (50, 200)
            for b in random_windows(size, rng_for(SEED, "windows", key), 6, avoid=ref, min_side=low, max_side=high):
                # Only windows on photos of one person, or of no one, may become hard negatives.
                minable = ref is None or r["dataset"] in SINGLE_PERSON_SETS
                samples.append(dict(base, box=b, label=-1, origin="window", minable=minable))
    return samples, images


def fit(x, y, split, origin, minable, c, enlarged_weight, log=print):
    """Round 1: logistic fit on the training candidates, jitter and random windows (windows weigh
    0.1: there are many and most are easy; candidates on enlarged photos weigh enlarged_weight).
    Round 2: the tenth of the minable windows it scores highest (the mined hard negatives) weigh
    as much as a candidate."""
    tr = split == "train"
    minable = np.asarray(minable, bool)[tr]
    weight = np.where(origin[tr] == "window", WINDOW_WEIGHT, np.where(origin[tr] == "enlarged", enlarged_weight, 1.0))
    net = nets.train_logistic(x[tr], y[tr], weight, c=c, seed=SEED, log=log)
    scores = net.predict(x[tr])[:, 0]
    cut = np.quantile(scores[minable], 1 - HARD_SHARE)
    hard = minable & (scores > cut)
    log(f"hard negatives: {int(hard.sum())} windows scoring above {cut:.3f}")
    return nets.train_logistic(x[tr], y[tr], np.where(hard, 1.0, weight), c=c, seed=SEED, log=log)


def training_data(log=print):
    """Samples, images and their rows, labels, splits and origins."""
    os.makedirs(OUT, exist_ok=True)
    rows = catalogue_io.catalogue()
    samples, images = build_samples(rows, log)
    x = feature_rows(samples, "all")
    more = enlarged_samples(images, log)
    x = np.vstack([x, feature_rows(more, "enlarged")])
    samples += more
    y = np.array([s["label"] for s in samples], np.float32)
    split = np.array([s["split"] for s in samples])
    # Analysis candidates are "candidate", face-location candidates "location" (same labels).
    origin = np.array(["location" if s["mode"] == "location" and s["origin"] == "candidate" else s["origin"]
                       for s in samples])
    counts = {(sp, o, int(l)): int(np.sum((split == sp) & (origin == o) & (y == l)))
              for sp in ("train", "val", "test") for o in ("candidate", "location", "enlarged", "jitter", "window")
              for l in (1, -1)}
    log(f"samples: {counts}")
    return samples, images, x, y, split, origin


def train_verifier(log=print, data=None, c=C, enlarged_weight=ENLARGED_WEIGHT):
    samples, images, x, y, split, origin = data or training_data(log)
    net = fit(x, y, split, origin, [s.get("minable", False) for s in samples], c, enlarged_weight, log)
    va = (split == "val") & (origin == "candidate")

    # The decision stays at 0: move the output bias so that 99.5 % of validation faces pass
    # (and no more: what is left over goes to rejecting).
    val_pos = x[va & (y > 0)]
    log(f"validation before the bias shift: kept {np.mean(net.predict(val_pos)[:, 0] >= 0):.4f}, "
        f"rejected {np.mean(net.predict(x[va & (y < 0)])[:, 0] < 0):.4f}")
    shift = -float(np.quantile(net.sums(val_pos)[:, 0], 0.005))
    net = nets.shift_output_bias(net, shift)
    vb = (split == "val") & (origin == "enlarged") & (y < 0)
    log(f"output bias moved by {shift:.4f}; validation false candidates on enlarged photos rejected "
        f"{np.mean(net.predict(x[vb])[:, 0] < 0):.4f} of {int(vb.sum())}")
    return net, samples, images, x, y, split, origin


def evaluate(net, samples, x, y, split, origin, kind="candidate"):
    te = (split == "test") & (origin == kind)
    out = net.predict(x[te])[:, 0]
    yt = y[te]
    kept = float(np.mean(out[yt > 0] >= 0))
    rejected = float(np.mean(out[yt < 0] < 0))
    ds = np.array([s["dataset"] for s in samples])[te]
    per_set = {}
    for d in sorted(set(ds)):
        m = ds == d
        per_set[d] = (int(np.sum(m & (yt > 0))), float(np.mean(out[m & (yt > 0)] >= 0)) if np.any(m & (yt > 0)) else None,
                      int(np.sum(m & (yt < 0))), float(np.mean(out[m & (yt < 0)] < 0)) if np.any(m & (yt < 0)) else None)
    from sklearn.metrics import roc_auc_score
    auc = float(roc_auc_score(yt > 0, out))
    return dict(kept=kept, rejected=rejected, auc=auc, per_set=per_set, n_pos=int(np.sum(yt > 0)),
                n_neg=int(np.sum(yt < 0)), scores=out, labels=yt)


def plot(ev, png):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(4.6, 3.0), dpi=100)
    bins = np.linspace(-1, 1, 41)
    ax.hist(ev["scores"][ev["labels"] > 0], bins=bins, alpha=0.6, label="true-face candidates", density=True)
    ax.hist(ev["scores"][ev["labels"] < 0], bins=bins, alpha=0.6, label="false candidates", density=True)
    ax.axvline(0, color="k", lw=0.8)
    ax.set_xlabel("verifier output (test split)")
    ax.set_ylabel("density")
    ax.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(png)
    plt.close(fig)


def enlarged_images(images, split, limits=None):
    """The photos of `split` as the face-location exports see them enlarged: each non-face photo
    at a shorter side of 1000 px (mirrored) and of 1400 px, each single-person photo 2.5 times
    (eyes scaled with it). limits: photos per kind, drawn in hash order; None takes all."""
    sizes = {}
    picked = {"non-face photo": [], "single-person photo": []}
    seen = set()
    for im in images:
        r = im["row"]
        if r["split"] != split or im["mode"] != "location" or r["source"] in seen:
            continue
        seen.add(r["source"])
        if im["eyes"] is None:
            if r["subset"] != "natural_images_30px":
                picked["non-face photo"].append(im)
        elif im["single"] and r["dataset"] in SINGLE_PERSON_SETS:
            picked["single-person photo"].append(im)
    extra = []
    for kind, group in picked.items():
        if limits is not None:
            group = sorted(group, key=lambda im: unit_hash(SEED, "enlarged", catalogue_io.row_key(im["row"])))
            group = group[:limits.get(kind, 0)]
        for im in group:
            r = im["row"]
            if im["eyes"] is None:
                w, h = scaled_size(r["path"], 1.0, sizes)
                for short, flip in ((1000.0, True), (1400.0, False)):
                    extra.append(dict(row=r, path=r["path"], scale=max(1.0, short / min(w, h)), flip=flip,
                                      mode="location", eyes=None, kind=kind))
            else:
                extra.append(dict(row=r, path=r["path"], scale=2.5, flip=False, mode="location",
                                  eyes=(im["eyes"][0] * 2.5, im["eyes"][1] * 2.5), kind=kind))
    return extra


def label_enlarged(extra, found):
    """Labelled candidates of enlarged photos: all on non-face photos are not faces; on a
    single-person photo those on the face are faces, those away from it (overlap < 0.2) not."""
    samples = []
    for i, im in enumerate(extra):
        for c in found.get(i, []):
            if im["eyes"] is None:
                samples.append(dict(im, box=c, label=-1))
            elif on_face(c, *im["eyes"], CANDIDATE_ON_FACE):
                samples.append(dict(im, box=c, label=1))
            elif iou(c, face_box(*im["eyes"])) < 0.2:
                samples.append(dict(im, box=c, label=-1))
    return samples


def enlarged_samples(images, log):
    """Candidates (and, on the training split, random windows of 50-200 px away from the face) on
    the enlarged training and validation photos, origin "enlarged" / "window"."""
    samples = []
    sizes = {}
    for split, limits in ENLARGED.items():
        extra = enlarged_images(images, split, limits)
        found = find_candidates(extra, "all")
        for s in label_enlarged(extra, found):
            r = s["row"]
            key = catalogue_io.row_key(r) + ("|flip" if s["flip"] else "") + f"|enlarged{s['scale']:.3f}"
            samples.append(dict(path=s["path"], scale=s["scale"], flip=s["flip"], mode="location", split=split,
                                dataset=r["dataset"], key=key, box=s["box"], label=s["label"], origin="enlarged"))
        if split != "train":
            continue
        for im in extra:
            r = im["row"]
            key = catalogue_io.row_key(r) + ("|flip" if im["flip"] else "") + f"|enlarged{im['scale']:.3f}"
            ref = None if im["eyes"] is None else face_box(*im["eyes"])
            size = scaled_size(im["path"], im["scale"], sizes)
            for b in random_windows(size, rng_for(SEED, "windows", key), 6, avoid=ref, min_side=50, max_side=200):
                samples.append(dict(path=im["path"], scale=im["scale"], flip=im["flip"], mode="location", split=split,
                                    dataset=r["dataset"], key=key, box=b, label=-1, origin="window", minable=True))
    log(f"enlarged photos: {len(samples)} samples")
    return samples


def false_alarms(net, images, log):
    """A larger measurement of false-alarm rejection at the face-location exports' settings
    (grey image, faces from 50 px), on test images only and outside training: every cascade
    candidate on the non-face test photos enlarged to a shorter side of 1000 px (mirrored) and
    1400 px, and every candidate away from the face (overlap < 0.2) on single-person test photos
    enlarged 2.5 times. Candidates on the face of those photos are counted as faces kept."""
    extra = enlarged_images(images, "test")
    samples = label_enlarged(extra, find_candidates(extra, "all"))
    x = feature_rows(samples, "alarms")
    out = net.predict(x)[:, 0]
    label = np.array([s["label"] for s in samples])
    kind = np.array([s["kind"] for s in samples])
    res = {"photos": {k: sum(1 for im in extra if im["kind"] == k and (k != "non-face photo" or im["flip"]))
                      for k in ("non-face photo", "single-person photo")}}
    for k in ("non-face photo", "single-person photo"):
        m = (kind == k) & (label < 0)
        res[k] = (int(m.sum()), float(np.mean(out[m] < 0)) if m.any() else None)
    neg, pos = label < 0, label > 0
    res["all"] = (int(neg.sum()), float(np.mean(out[neg] < 0)) if neg.any() else None)
    res["faces"] = (int(pos.sum()), float(np.mean(out[pos] >= 0)) if pos.any() else None)
    log(f"false alarms at the face-location settings: {res}")
    return res


def card(ev, ev_location, counts_text, diff, commit, sel, alarms):
    lines = [f"Trained at {commit}. Network 2124-1, tanh output; input: the LBP description (30 × 30 window,",
             "5 × 5 cells, 59 bins) of the candidate scaled to 32 × 32, as the library computes it.", "",
             f"Test split (person-disjoint where identities exist), cascade candidates only:",
             f"**true-face candidates kept {ev['kept']:.2%}** (target ≥ 99 %) of {ev['n_pos']}, "
             f"**false candidates rejected {ev['rejected']:.2%}** (target ≥ 90 %) of {ev['n_neg']}; "
             f"AUC {ev['auc']:.4f}. Round trip through the library's engine on the test rows: max |Δ| = {diff:.2e}.",
             "", "| data set | true-face candidates | kept | false candidates | rejected |", "|---|---|---|---|---|"]
    for d, (np_, k, nn_, r) in ev["per_set"].items():
        lines.append(f"| {d} | {np_} | {'' if k is None else f'{k:.1%}'} | {nn_} | {'' if r is None else f'{r:.1%}'} |")
    lines += ["", f"Face-location candidates (grey images as they are, faces from 50 px) on the test split: "
              f"kept {ev_location['kept']:.2%} of {ev_location['n_pos']} faces, rejected {ev_location['rejected']:.2%} "
              f"of {ev_location['n_neg']} false ones; AUC {ev_location['auc']:.4f}."]
    pct = lambda v: "–" if v is None else f"{v:.2%}"
    n_all, r_all = alarms["all"]
    lines += ["", "False alarms at the face-location exports' settings, a larger count (test photos only, none "
              "of them seen in training): every cascade candidate on the "
              f"{alarms['photos']['non-face photo']} non-face test photos enlarged to a shorter side of 1000 px "
              f"(mirrored) and of 1400 px, rejected {pct(alarms['non-face photo'][1])} of "
              f"{alarms['non-face photo'][0]}; every candidate away from the face on the "
              f"{alarms['photos']['single-person photo']} single-person test photos enlarged 2.5 times, rejected "
              f"{pct(alarms['single-person photo'][1])} of {alarms['single-person photo'][0]}. "
              f"**Together: {pct(r_all)} of {n_all} cascade false alarms rejected** (target ≥ 90 %); the "
              f"candidates on the faces of those photos: {pct(alarms['faces'][1])} of {alarms['faces'][0]} kept."]
    lines += ["", "Through the library's own face choice (the text embedded, `detectAndSelectFace` as the "
              "analysis runs it) on the test images: "
              f"{sel['found']} of {sel['faces']} face photos get a face ({sel['found'] / max(sel['faces'], 1):.1%}), "
              f"{sel['right']} of them the right one ({sel['right'] / max(sel['faces'], 1):.1%} of all; "
              f"{sel['reachable_right']} of the {sel['reachable']} photos where a cascade candidate sits on the face, "
              f"{sel['reachable_right'] / max(sel['reachable'], 1):.1%}); "
              f"{sel['false_face']} of {sel['nonface']} non-face images get a face "
              f"(cascade candidates alone: {sel['false_candidates']}).",
              "", counts_text, "", "![face verifier scores](face_verifier_scores.png)"]
    return "\n".join(lines)


def library_selection(images, log):
    """Rebuilds the tools with the new text embedded and lets the library choose the face on
    every test image, as the analysis does (candidates, verifier, overlap resolution)."""
    subprocess.run(["cmake", "--build", paths.BUILD, "--target", "vela_features", "-j2"], check=True,
                   stdout=subprocess.DEVNULL)
    test = [im for im in images if im["row"]["split"] == "test" and im["mode"] == "analysis"]
    lst, out = os.path.join(OUT, "test_images.csv"), os.path.join(OUT, "test_selected.csv")
    with open(lst, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["path", "scale", "flip"])
        for im in test:
            w.writerow([im["path"], f"{im['scale']:.6f}", int(im["flip"])])
    run_tool(["select", lst, out])
    chosen = {int(r["row"]): r for r in catalogue_io.read_rows(out)}
    res = {"faces": 0, "found": 0, "right": 0, "reachable": 0, "reachable_right": 0, "nonface": 0,
           "false_face": 0, "false_candidates": 0}
    for k, im in enumerate(test):
        r = chosen[k]
        had_candidates = bool(im["candidates"])
        if im["eyes"] is not None:
            res["faces"] += 1
            if int(r["faces"]) > 0:
                res["found"] += 1
                box = np.array([float(r[c]) for c in ("x", "y", "w", "h")])
                res["right"] += bool(on_face(box, *im["eyes"], CANDIDATE_ON_FACE))
            if any(on_face(c, *im["eyes"], CANDIDATE_ON_FACE) for c in im["candidates"]):   # the cascades found it
                res["reachable"] += 1
                res["reachable_right"] += int(r["faces"]) > 0 and bool(on_face(box, *im["eyes"], CANDIDATE_ON_FACE))
        else:
            res["nonface"] += 1
            res["false_face"] += int(r["faces"]) > 0
            res["false_candidates"] += had_candidates
    log(f"library selection on test images: {res}")
    return res


def main(log=print):
    net, samples, images, x, y, split, origin = train_verifier(log)
    ev = evaluate(net, samples, x, y, split, origin)
    ev_location = evaluate(net, samples, x, y, split, origin, "location")
    text = my_nn.to_text(net)
    test_rows = x[(split == "test") & ((origin == "candidate") | (origin == "location"))]
    # The text the library embeds must give what the trainer measured.
    diff = roundtrip.check_network(NAME, text, test_rows, net.predict(test_rows))
    model_path = os.path.join(paths.MODELS, f"{NAME}.xml")
    os.makedirs(paths.MODELS, exist_ok=True)
    with open(model_path, "w") as f:
        f.write(text)
    plot(ev, os.path.join(paths.TRAINING, "face_verifier_scores.png"))
    sel = library_selection(images, log)
    alarms = false_alarms(net, images, log)
    counts = {}
    for s in samples:
        k = (s["split"], s["origin"], "face" if s["label"] > 0 else "not a face")
        counts[k] = counts.get(k, 0) + 1
    lines = ["Samples (split, origin, class: count): " + "; ".join(
        f"{sp} {o} {c}: {n}" for (sp, o, c), n in sorted(counts.items()))]
    lines.append("Data: positives from " + ", ".join(FACE_SETS) + f" (LFW and GENKI capped per split: {CAPS}); "
                 "negatives from " + ", ".join(NONFACE_SETS) + " and away from the face in single-face photos.")
    report.replace_section(f"model {NAME}", card(ev, ev_location, "\n".join(lines), diff, report.commit_id(), sel, alarms))
    log(f"{NAME}: kept {ev['kept']:.4f} rejected {ev['rejected']:.4f} auc {ev['auc']:.4f}; location kept "
        f"{ev_location['kept']:.4f} rejected {ev_location['rejected']:.4f}; roundtrip {diff:.2e}")
    return ev
