#!/usr/bin/python3
"""The 68-point landmark model (models/face_landmarks.dat): training faces, training, figures.

    /usr/bin/python3 training/landmarks.py prepare [--teacher-sets ...]   # faces -> work/landmarks/*.xml
    /usr/bin/python3 training/landmarks.py train [--preset quick|full]    # -> models/face_landmarks.dat
    /usr/bin/python3 training/landmarks.py evaluate                       # figures -> REPORT.md

Training faces: the 300-W hand points of the train split, plus faces of the other shared sets
(train split) labelled by the dlib teacher (work/teacher.csv). Every face is used as it is and
mirrored (with the 68-point left/right permutation), each with several boxes: the box the
library derives from two eyes (landmarkBoxFromEyes) made from jittered eyes, and the library's
own face box where the analysis finds the face (vela_features select), so the model starts well
from either. Faces are cut with a margin and shrunk to the scale locateLandmarks gives the
model (an eye box of at most MODEL_BOX_SIDE pixels) and stored as grey PNGs.
"""
import argparse
import csv
import os
import subprocess
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vela_train import catalogue_io, geometry, paths, teacher  # noqa: E402

OUT = os.path.join(paths.WORK, "landmarks")
MODEL = os.path.join(paths.MODELS, "face_landmarks.dat")
TRAINER = os.path.join(paths.BUILD, "training", "landmarks", "vela_train_landmarks")
POINTS_TOOL = os.path.join(paths.BUILD, "training", "landmarks", "vela_landmark_rows")
SELECT_TOOL = paths.tool("vela_features", "tools")

# The same constants as src/measure/landmarks.cpp.
EYE_BOX_SIDE = 2.2
EYE_BOX_DROP = 0.7
MODEL_BOX_SIDE = 150.0

# Left/right permutation of the 68 points (0-based) for mirrored faces.
MIRROR = (list(range(16, -1, -1)) + list(range(26, 16, -1)) + [27, 28, 29, 30] + [35, 34, 33, 32, 31]
          + [45, 44, 43, 42, 47, 46] + [39, 38, 37, 36, 41, 40]
          + [54, 53, 52, 51, 50, 49, 48, 59, 58, 57, 56, 55] + [64, 63, 62, 61, 60, 67, 66, 65])

TEACHER_SETS = ["genki4k_smile", "cew_closed_faces_utk_open", "frl_london_set", "selfies_sunglasses",
                "lfw", "caltech_faces_1999_subset", "orl_faces", "yalefaces", "cmu_faces_pose_sunglasses",
                "eye_state_crops_yawn_eye"]

PRESETS = {
    # cascades, trees per cascade, depth, oversampling, feature pool, nu
    "quick": dict(cascades=10, trees=150, depth=4, oversampling=5, pool=400, nu=0.1),
    "full": dict(cascades=12, trees=300, depth=4, oversampling=10, pool=500, nu=0.1),
}


def eye_box(left, right):
    along = np.asarray(right, float) - np.asarray(left, float)
    d = np.linalg.norm(along)
    down = np.array([-along[1], along[0]])
    c = (np.asarray(left, float) + np.asarray(right, float)) / 2 + EYE_BOX_DROP * down
    s = EYE_BOX_SIDE * d
    return np.array([c[0] - s / 2, c[1] - s / 2, s, s])


def unit_rng(key):
    import hashlib
    return np.random.default_rng(int(hashlib.sha256(key.encode()).hexdigest()[:12], 16))


def hand_points(row):
    return geometry.read_pts(os.path.join(os.path.dirname(row["path"]), os.path.basename(row["points_file"])))


def teacher_points(t):
    return np.array([[float(t[f"p{k}x"]), float(t[f"p{k}y"])] for k in range(68)])


def library_boxes(faces, name):
    """The analysis' own face box (vela_features select) for each (path, eye-box side), by path.
    Small photos are enlarged first so that their faces reach the size the analysis looks for
    (about 220 px for the eye box); the boxes come back in the photo's own pixels."""
    if not os.path.exists(SELECT_TOOL):
        print(f"no {SELECT_TOOL}: training without the library's face boxes")
        return {}
    scale_of = {}
    for path, side in faces:
        scale_of[path] = max(1.0, np.ceil(2 * 220.0 / side) / 2)
    paths_ = sorted(scale_of)
    cache = os.path.join(OUT, f"select_{name}.csv")
    list_csv = cache + ".list.csv"
    with open(list_csv, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["path", "scale"])
        for p in paths_:
            w.writerow([p, scale_of[p]])
    if not os.path.exists(cache):
        subprocess.run(["nice", "-n", "10", SELECT_TOOL, "select", list_csv, cache + ".tmp"], check=True)
        os.replace(cache + ".tmp", cache)
    out = {}
    for r in catalogue_io.read_rows(cache):
        if r.get("w"):
            p = paths_[int(r["row"])]
            out[p] = np.array([float(r[k]) for k in ("x", "y", "w", "h")]) / scale_of[p]
    return out


def overlap(a, b):
    x0, y0 = max(a[0], b[0]), max(a[1], b[1])
    x1, y1 = min(a[0] + a[2], b[0] + b[2]), min(a[1] + a[3], b[1] + b[3])
    inter = max(0, x1 - x0) * max(0, y1 - y0)
    return inter / (a[2] * a[3] + b[2] * b[3] - inter)


def faces_for(split, teacher_sets, lfw_share):
    """(key, path, 68 points, kind) of the faces of one split: hand points, then teacher points."""
    rows = catalogue_io.catalogue()
    out = []
    for r in rows:
        if r["dataset"] == "300w_afw_helen" and r["split"] == split:
            out.append((catalogue_io.row_key(r), r["path"], hand_points(r), "hand"))
    pick = [r for r in rows if r["dataset"] in teacher_sets and r["split"] == split
            and r["kind"] in ("face", "face_crop") and "faces_4" not in r["subset"]]
    pick = [r for r in pick if r["dataset"] != "lfw" or unit_rng(catalogue_io.row_key(r)).random() < lfw_share]
    if pick:
        found = teacher.ensure(pick)
        for r in pick:
            t = found.get(catalogue_io.row_key(r))
            if t and t["status"] == "ok":
                out.append((catalogue_io.row_key(r), r["path"], teacher_points(t), "teacher:" + r["dataset"]))
    return out


def write_xml(path, entries):
    with open(path, "w") as f:
        f.write("<?xml version='1.0' encoding='ISO-8859-1'?>\n<dataset>\n<images>\n")
        for file, boxes in entries:
            f.write(f"  <image file='{file}'>\n")
            for box, pts in boxes:
                x, y, w, h = (int(round(v)) for v in box)
                f.write(f"    <box top='{y}' left='{x}' width='{w}' height='{h}'>\n")
                for k, (px, py) in enumerate(pts):
                    f.write(f"      <part name='{k:02d}' x='{int(round(px))}' y='{int(round(py))}'/>\n")
                f.write("    </box>\n")
            f.write("  </image>\n")
        f.write("</images>\n</dataset>\n")


def prepare(args):
    os.makedirs(os.path.join(OUT, "faces"), exist_ok=True)
    faces = faces_for("train", args.teacher_sets, args.lfw_share)
    boxes = {}
    if args.library_boxes:
        sides = []
        for _, p, pts, _ in faces:
            g = geometry.face_geometry(pts)
            sides.append((p, EYE_BOX_SIDE * max(g["eye_distance"], 1.0)))
        boxes = library_boxes(sides, "train")
    entries, counts = [], {}
    for key, path, pts, kind in faces:
        image = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
        if image is None:
            continue
        g = geometry.face_geometry(pts)
        if g["eye_distance"] < 8:
            continue
        base = eye_box(g["eye_left"], g["eye_right"])
        scale = min(1.0, MODEL_BOX_SIDE / base[2])
        # The face with a margin of a box on every side, shrunk to the model's scale.
        cx, cy = base[0] + base[2] / 2, base[1] + base[3] / 2
        x0, y0 = int(np.floor(cx - 1.5 * base[2])), int(np.floor(cy - 1.5 * base[3]))
        side = int(np.ceil(3 * base[2]))
        top, left = max(0, -y0), max(0, -x0)
        crop = cv2.copyMakeBorder(image, top, max(0, y0 + side - image.shape[0]), left,
                                  max(0, x0 + side - image.shape[1]), cv2.BORDER_REPLICATE)
        crop = crop[y0 + top:y0 + top + side, x0 + left:x0 + left + side]
        if scale < 1:
            crop = cv2.resize(crop, None, fx=scale, fy=scale, interpolation=cv2.INTER_AREA)
        sx, sy = crop.shape[1] / side, crop.shape[0] / side

        def to_crop(p):
            p = np.asarray(p, float)
            return np.stack([(p[..., 0] - x0) * sx, (p[..., 1] - y0) * sy], -1)

        cpts = to_crop(pts)
        d = g["eye_distance"] * sx
        rng = unit_rng(key)
        face_boxes = []
        for _ in range(args.eye_boxes):
            el = cpts[36:42].mean(0) + rng.normal(0, args.eye_jitter * d, 2)
            er = cpts[42:48].mean(0) + rng.normal(0, args.eye_jitter * d, 2)
            face_boxes.append(eye_box(el, er))
        lib = boxes.get(path)
        if lib is not None:
            c0 = to_crop(lib[:2])
            lb = np.array([c0[0], c0[1], lib[2] * sx, lib[3] * sy])
            if overlap(lb, eye_box(cpts[36:42].mean(0), cpts[42:48].mean(0))) > 0.3:
                face_boxes.append(lb)
        name = key.replace("/", "_").replace("#", "_")
        for mirrored in (False, True):
            img, p, bs = crop, cpts, face_boxes
            if mirrored:
                img = cv2.flip(crop, 1)
                w = crop.shape[1]
                p = np.stack([w - 1 - cpts[:, 0], cpts[:, 1]], 1)[MIRROR]
                bs = [np.array([w - b[0] - b[2], b[1], b[2], b[3]]) for b in face_boxes]
            file = os.path.join("faces", name + ("_m" if mirrored else "") + ".png")
            cv2.imwrite(os.path.join(OUT, file), img)
            entries.append((file, [(b, p) for b in bs]))
        counts[kind] = counts.get(kind, 0) + 1
    write_xml(os.path.join(OUT, "train.xml"), entries)
    print("training faces (each also mirrored):", counts, "boxes:", sum(len(b) for _, b in entries))


def train(args):
    p = dict(PRESETS[args.preset])
    for k in ("cascades", "trees", "depth", "oversampling"):
        if getattr(args, k) is not None:
            p[k] = getattr(args, k)
    out = args.out or os.path.join(OUT, f"model_{args.preset}.dat")
    cmd = ["nice", "-n", "10", args.trainer, "--threads", "2"]
    for k, v in p.items():
        cmd += [f"--{k}", str(v)]
    cmd += [os.path.join(OUT, "train.xml"), out]
    print(" ".join(cmd))
    subprocess.run(cmd, check=True)
    size = os.path.getsize(out)
    print(f"{out}: {size / 1e6:.1f} MB")
    if args.install:
        if size > 20e6:
            sys.exit(f"{out} is over 20 MB: not installed")
        os.replace(out, MODEL) if args.move else subprocess.run(["cp", out, MODEL], check=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    a = sub.add_parser("prepare")
    a.add_argument("--teacher-sets", nargs="*", default=TEACHER_SETS)
    a.add_argument("--lfw-share", type=float, default=0.25)
    a.add_argument("--eye-boxes", type=int, default=3)
    a.add_argument("--eye-jitter", type=float, default=0.04, help="eye noise, in eye distances")
    a.add_argument("--no-library-boxes", dest="library_boxes", action="store_false")
    b = sub.add_parser("train")
    b.add_argument("--preset", choices=sorted(PRESETS), default="full")
    for k in ("cascades", "trees", "depth", "oversampling"):
        b.add_argument(f"--{k}", type=int)
    b.add_argument("--trainer", default=TRAINER)
    b.add_argument("--out")
    b.add_argument("--install", action="store_true", help="copy the model to models/face_landmarks.dat")
    b.add_argument("--move", action="store_true")
    args = ap.parse_args()
    {"prepare": prepare, "train": train}[args.cmd](args)


if __name__ == "__main__":
    main()
