#!/usr/bin/python3
"""The 68-point landmark network (models/face_landmarks.onnx): training crops, training, figures.

    /usr/bin/python3 training/landmarks.py crops [--frames N]     # -> work/landmarks/net_{train,val}.*
    /usr/bin/python3 training/landmarks.py net [--epochs N] --install   # -> models/face_landmarks.onnx
    /usr/bin/python3 training/landmarks.py evaluate [--card]      # figures -> REPORT.md

Training faces: the 300-W hand points of the train split, plus faces of the other shared sets
(train split) labelled by the dlib teacher (work/teacher.csv). Every face is cut by the library's
own frame functions (vela_landmark_crops: landmarkFrameFromEyes, landmarkBoxFromEyes,
cutLandmarkFrame) several times: turned frames from jittered eyes, as the second pass and a
caller's eyes give them, and level frames of a moved and scaled box, as the first pass from a
detector's box gives them. Mirroring (with the 68-point left/right permutation) and lighting
changes are applied while training (vela_train/landmark_net.py).
"""
import argparse
import csv
import os
import re
import subprocess
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vela_train import catalogue_io, geometry, paths, report, teacher  # noqa: E402

OUT = os.path.join(paths.WORK, "landmarks")
POINTS_TOOL = os.path.join(paths.BUILD, "training", "landmarks", "vela_landmark_rows")
SELECT_TOOL = paths.tool("vela_features")

# The same constants as src/measure/landmarks.cpp.
EYE_BOX_SIDE = 2.2
EYE_BOX_DROP = 0.7

# Teacher-labelled faces: how many of each set's training faces (at most; a seeded choice).
# Studio portraits (FRL), closed eyes (CEW), winks (Yale), turned heads and open mouths (GENKI,
# the selfies, LFW) are what 300-W has few of.
TEACHER_SETS = {"frl_london_set": 1000, "yalefaces": 1000, "caltech_faces_1999_subset": 1000,
                "cew_closed_faces_utk_open": 1000, "genki4k_smile": 1500, "selfies_sunglasses": 1000,
                "lfw": 1500, "orl_faces": 1000, "cmu_faces_pose_sunglasses": 1000}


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


SELECT_CACHE = os.path.join(OUT, "select_cache.csv")


def read_select_cache():
    out = {}
    if os.path.exists(SELECT_CACHE):
        for r in catalogue_io.read_rows(SELECT_CACHE):
            out[(r["path"], float(r["scale"]))] = (np.array([float(r[k]) for k in ("x", "y", "w", "h")])
                                                   if r["x"] else None)
    return out


def library_boxes(faces, name, ask=True):
    """The analysis' own face box (vela_features select) for each (path, eye-box side), by path;
    None where the analysis finds no face. Small photos are enlarged first so that their faces
    reach the size the analysis looks for (about 220 px for the eye box); the boxes come back in
    the photo's own pixels. Answers are kept in work/landmarks/select_cache.csv."""
    scale_of = {path: max(1.0, np.ceil(2 * 220.0 / side) / 2) for path, side in faces}
    known = read_select_cache()
    missing = sorted(p for p, s in scale_of.items() if (p, s) not in known) if ask else []
    if missing and not os.path.exists(SELECT_TOOL):
        sys.exit(f"no {SELECT_TOOL}: build the training tools first")
    if missing:
        list_csv = os.path.join(OUT, f"select_{name}.list.csv")
        with open(list_csv, "w", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["path", "scale"])
            for p in missing:
                w.writerow([p, scale_of[p]])
        answer = os.path.join(OUT, f"select_{name}.csv")
        # A stopped run keeps the answers it wrote (the rest are asked again next time).
        subprocess.run(["nice", "-n", "10", SELECT_TOOL, "select", list_csv, answer])
        new = not os.path.exists(SELECT_CACHE)
        with open(SELECT_CACHE, "a", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            if new:
                w.writerow(["path", "scale", "x", "y", "w", "h"])
            for r in catalogue_io.read_rows(answer):
                if r.get("faces", "") == "":
                    continue
                p = missing[int(r["row"])]
                w.writerow([p, scale_of[p]] + ([r[k] for k in ("x", "y", "w", "h")] if r["w"] else ["", "", "", ""]))
        known = read_select_cache()
    out = {}
    for p, s in scale_of.items():
        box = known.get((p, s))
        if box is not None:
            out[p] = box / s
    return out


def faces_for(split, teacher_sets, cap=True):
    """(key, path, 68 points, kind) of the faces of one split: hand points, then teacher points
    (at most TEACHER_SETS' number a set when `cap`, else every face the teacher labelled)."""
    rows = catalogue_io.catalogue()
    out = []
    for r in rows:
        if r["dataset"] == "300w_afw_helen" and r["split"] == split:
            out.append((catalogue_io.row_key(r), r["path"], hand_points(r), "hand"))
    for dataset in teacher_sets:
        pick = [r for r in rows if r["dataset"] == dataset and r["split"] == split
                and r["kind"] in ("face", "face_crop") and "faces_4" not in r["subset"]]
        pick.sort(key=lambda r: unit_rng(catalogue_io.row_key(r)).random())
        if cap:
            pick = pick[:TEACHER_SETS.get(dataset, len(pick))]
        if not pick:
            continue
        found = teacher.ensure(pick)   # one set at a time: each set's labels are kept as it ends
        for r in pick:
            t = found.get(catalogue_io.row_key(r))
            if t and t["status"] == "ok":
                out.append((catalogue_io.row_key(r), r["path"], teacher_points(t), "teacher:" + dataset))
    return out


NET_SIZE = 80
MODEL = os.path.join(paths.MODELS, "face_landmarks.onnx")
CROPS_TOOL = os.path.join(paths.BUILD, "training", "landmarks", "vela_landmark_crops")


def write_point_list(path, faces, frames=None):
    """The crop tool's list: path and the 68 points, and how many frames each face gets when
    `frames` is given."""
    with open(path, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["path"] + [f"p{k}{a}" for k in range(68) for a in "xy"] + (["frames"] if frames else []))
        for i, (_, p, pts, _) in enumerate(faces):
            w.writerow([p] + [f"{v:.2f}" for v in np.asarray(pts).ravel()] + ([frames[i]] if frames else []))


def net_crops(args):
    """Crops for the network through the library's frame functions (vela_landmark_crops):
    training faces (hand and teacher points) and the 300-W validation faces (hand points)."""
    os.makedirs(OUT, exist_ok=True)
    train_faces = faces_for("train", args.teacher_sets, cap=not args.every_face)
    val_faces = [f for f in faces_for("val", []) if f[3] == "hand"]
    counts = {}
    for _, _, _, kind in train_faces:
        counts[kind] = counts.get(kind, 0) + 1
    for name, faces, frames, seed in (("net_train", train_faces, args.frames, args.seed), ("net_val", val_faces, 2, 2)):
        write_point_list(os.path.join(OUT, name + ".list.csv"), faces)
        subprocess.run(["nice", "-n", "5", CROPS_TOOL, "--size", str(args.size), "--eye-frames", str(frames),
                        "--level-frames", str(frames), "--eye-jitter", "0.04", "--shift", "0.05", "--scale", "0.1",
                        "--seed", str(seed), os.path.join(OUT, name + ".list.csv"), os.path.join(OUT, name)],
                       check=True)
    summary = (f"Training faces: {counts.get('hand', 0)} with hand points, "
               + ", ".join(f"{n} {k.split(':')[1]}" for k, n in sorted(counts.items()) if k != "hand")
               + f" with teacher points, each cut {args.frames} times from jittered eyes and {args.frames} times "
               f"from a moved and scaled level box, {args.size} px; {len(val_faces)} 300-W validation faces "
               "choose the epoch.")
    print(summary)
    with open(os.path.join(OUT, "prepare.log"), "w") as f:
        f.write(summary + "\n")


# The second stage (models/landmark_eye.onnx, models/landmark_mouth.onnx): the same constants as
# src/measure/landmarks.cpp.
PART_SIZE = 64
PART_SIDE = {"eye": 1.0, "mouth": 1.4}
PART_MODEL = {"eye": os.path.join(paths.MODELS, "landmark_eye.onnx"),
              "mouth": os.path.join(paths.MODELS, "landmark_mouth.onnx")}


def closed_eyes(split):
    """Keys of the faces whose eyes are marked closed (CEW's closed faces, 300-W's marks)."""
    return {catalogue_io.row_key(r) for r in catalogue_io.catalogue()
            if r["split"] == split and r["eyes"] == "closed"}


# Each eye's lid pairs (upper, lower) in the 68-point layout.
LID_PAIRS = ((37, 41), (38, 40), (43, 47), (44, 46))


def close_lids(points):
    """The points with each lid pair moved to its middle: how the hand points mark a closed eye
    (lid gap about 0.01 of the eye width). The teacher leaves closed eyes half open (median lid
    gap 0.145 of the eye width on CEW's closed training faces), so its points on faces marked
    closed are corrected this way; each eye's centre stays where it was."""
    p = np.array(points, float)
    for a, b in LID_PAIRS:
        p[a] = p[b] = (p[a] + p[b]) / 2
    return p


def part_crops(args):
    """The second stage's crops (vela_landmark_crops --parts): every training face with hand or
    teacher points (no cap a set), faces with closed eyes cut `closed_frames` times so that the
    lids of closed eyes are learnt (their teacher points with the lids closed); the 300-W
    validation faces once."""
    os.makedirs(OUT, exist_ok=True)
    closed = closed_eyes("train")
    train_faces = [(key, path, close_lids(pts) if key in closed and kind != "hand" else pts, kind)
                   for key, path, pts, kind in faces_for("train", args.teacher_sets, cap=False)]
    val_faces = [f for f in faces_for("val", []) if f[3] == "hand"]
    counts = {}
    for key, _, _, kind in train_faces:
        counts[kind] = counts.get(kind, 0) + 1
    n_closed = sum(key in closed for key, _, _, _ in train_faces)
    for name, faces, frames, seed in (("part_train", train_faces, args.frames, args.seed), ("part_val", val_faces, 2, 2)):
        list_csv = os.path.join(OUT, name + ".list.csv")
        write_point_list(list_csv, faces, [args.closed_frames if key in closed else frames for key, _, _, _ in faces])
        wide = ["--wide-share", str(args.wide_share), "--wide-jitter", str(args.wide_jitter), "--wide-scale",
                str(args.wide_scale), "--wide-turn", str(args.wide_turn)] if name == "part_train" and args.wide_share else []
        subprocess.run(["nice", "-n", "5", CROPS_TOOL, "--parts", str(frames), "--part-jitter", str(args.jitter),
                        "--mouth-jitter", str(args.mouth_jitter), "--part-scale", "0.06", "--part-turn", "0.05"]
                       + wide + ["--seed", str(seed), list_csv, os.path.join(OUT, name)], check=True)
    summary = (f"Second-stage training faces: {counts.get('hand', 0)} with hand points, "
               + ", ".join(f"{n} {k.split(':')[1]}" for k, n in sorted(counts.items()) if k != "hand")
               + f" with teacher points; each cut {args.frames} times ({args.closed_frames} times for the "
               f"{n_closed} with closed eyes, the teacher's lids on them closed), centres moved by N(0, {args.jitter}) eye distances for the eyes "
               f"and N(0, {args.mouth_jitter}) for the mouth, sides scaled by exp(N(0, 0.06)), turned by "
               f"N(0, 0.05) radians"
               + (f"; a share of {args.wide_share:.0%} of the eye frames moved by N(0, {args.wide_jitter}) eye distances, "
                  f"scaled by exp(N(0, {args.wide_scale})) and turned by N(0, {args.wide_turn}) radians instead, as the "
                  "first stage's misses move them" if args.wide_share else "")
               + f"; {len(val_faces)} 300-W validation faces choose the epoch.")
    print(summary)
    with open(os.path.join(OUT, "prepare_parts.log"), "w") as f:
        f.write(summary + "\n")


# A face counts as turned where its nose tip lies further than this share of the jaw's width from
# the jaw's middle, along the eye line (the most turned 30 % of the 300-W training faces).
TURNED = 0.2


def turn_share(points):
    """Where the nose tip (30) lies between the jaw's ends (0 and 16) along the eye line: 0.5
    on a frontal face, towards 0 or 1 as the head turns."""
    p = np.asarray(points, float)
    along = p[42:48].mean(0) - p[36:42].mean(0)
    width = float((p[16] - p[0]) @ along)
    return float((p[30] - p[0]) @ along) / width if width else 0.5


def draw_weights(list_name, index_name, hand_weight, turned_weight):
    """How often each training crop is drawn (None: each once an epoch): crops of faces with hand
    points (the 300-W ones: no other set's faces come from 300-W) `hand_weight` times as often as
    teacher-labelled ones, turned faces with hand points `turned_weight` times more often still
    (the teacher's points are weakest on turned heads, where most misses lie). The faces come from
    work/landmarks/LIST_NAME.list.csv, each crop's face from INDEX_NAME.csv."""
    if hand_weight == 1 and turned_weight == 1:
        return None
    listed = catalogue_io.read_rows(os.path.join(OUT, list_name + ".list.csv"))
    hand = np.array(["300w_afw_helen" in r["path"] for r in listed])
    turned = np.array([abs(turn_share(points_of(r)) - 0.5) > TURNED for r in listed]) & hand
    faces = np.array([int(r["face"]) for r in catalogue_io.read_rows(os.path.join(OUT, index_name + ".csv"))])
    print(f"hand faces {hand.sum()}, of them turned {turned.sum()}", flush=True)
    return np.where(hand[faces], hand_weight, 1.0) * np.where(turned[faces], turned_weight, 1.0)


def start_from_exported(onnx, crops_name, size, width, points, seed, pt, head="linear"):
    """Writes to `pt` the torch weights of an exported network of the same shape (e.g. the
    embedded one), its batch norms set from 2,000 of the training crops work/landmarks/CROPS_NAME;
    for `head` "heatmap", its four stages under a heatmap head started afresh."""
    import torch
    from vela_train import landmark_net
    crops, _ = landmark_net.load(os.path.join(OUT, crops_name), size, points)
    start, diff = landmark_net.from_exported(onnx, size, width, points,
                                             crops[np.random.default_rng(seed).permutation(len(crops))[:2000]])
    print(f"started from {onnx}: OpenCV's dnn against the rebuilt network at most {diff:.2g} px", flush=True)
    if head == "heatmap":
        torch.manual_seed(seed)
        start = landmark_net.with_heatmap_head(start)
    torch.save(start.state_dict(), pt)


def part_train(args):
    """One part network, trained, exported and checked against OpenCV's dnn."""
    from vela_train import landmark_net
    part = args.part
    sample_weights = draw_weights("part_train", f"part_train.{part}", args.hand_weight, args.turned_weight)
    weights = landmark_net.PART_WEIGHTS[part]
    if part == "mouth" and args.inner_weight is not None:
        weights = landmark_net.mouth_weights(args.inner_weight)
    log_path = os.path.join(OUT, f"part_{part}{args.out}.log")
    pt = os.path.join(OUT, f"part_{part}{args.out}.pt")
    if args.start_onnx:   # the exported network (e.g. the embedded one) trained further
        start_from_exported(args.start_onnx, f"part_train.{part}", PART_SIZE, args.width,
                            landmark_net.PART_POINTS[part], args.seed, pt, args.head)
    with open(log_path, "a" if args.resume else "w") as logf:
        def log(line):
            print(line, flush=True)
            logf.write(line + "\n")
            logf.flush()
        net = landmark_net.train(os.path.join(OUT, f"part_train.{part}"), os.path.join(OUT, f"part_val.{part}"), pt,
                                 size=PART_SIZE, width=args.width, epochs=args.epochs, log=log, lr=args.lr,
                                 start=pt if args.resume or args.start_onnx else None, points=landmark_net.PART_POINTS[part],
                                 mirror=landmark_net.PART_MIRROR[part], weights=weights,
                                 score=landmark_net.part_score(part, PART_SIDE[part]), threads=args.threads,
                                 seed=args.seed, sample_weights=sample_weights, schedule=args.schedule,
                                 average=args.average, head=args.head)
    crops, _ = landmark_net.load(os.path.join(OUT, f"part_val.{part}"), PART_SIZE, landmark_net.PART_POINTS[part])
    export_checked(net, PART_SIZE, crops[:500], os.path.join(OUT, f"part_{part}{args.out}.onnx"), log_path,
                   PART_MODEL[part] if args.install else None)


def part_soup(args):
    """Part networks of one shape (torch weights written by `part`, e.g. several seeds trained
    further from the same start) averaged weight by weight into one network of the same shape and
    cost, its batch norms set afresh from training crops; exported and checked as `part` does."""
    import torch
    from vela_train import landmark_net
    part, points = args.part, landmark_net.PART_POINTS[args.part]
    net = landmark_net.LandmarkNet(PART_SIZE, args.width, points, args.head)
    net.load_state_dict(landmark_net.average_weights([torch.load(m) for m in args.members]))
    train_crops, _ = landmark_net.load(os.path.join(OUT, f"part_train.{part}"), PART_SIZE, points)
    landmark_net.refresh_batch_norms(net, train_crops, PART_SIZE, args.seed, landmark_net.PART_MIRROR[part],
                                     count=args.norm_crops, augmented=not args.plain_norms)
    vcrops, vpts = landmark_net.load(os.path.join(OUT, f"part_val.{part}"), PART_SIZE, points)
    text, _ = landmark_net.part_score(part, PART_SIDE[part])(landmark_net.predict(net, vcrops, PART_SIZE, points=points)
                                                             / PART_SIZE, vpts / PART_SIZE)
    log_path = os.path.join(OUT, f"part_{part}{args.out}.log")
    with open(log_path, "w") as logf:
        logf.write(f"the mean of the weights of {' '.join(args.members)}: {text}\n")
    print(text)
    torch.save(net.state_dict(), os.path.join(OUT, f"part_{part}{args.out}.pt"))
    export_checked(net, PART_SIZE, vcrops[:500], os.path.join(OUT, f"part_{part}{args.out}.onnx"), log_path,
                   PART_MODEL[part] if args.install else None)


def export_checked(net, size, crops, out, log_path, install_to=None):
    """The network exported to ONNX, read back by OpenCV's dnn and compared with torch on the
    given crops (logged); copied to `install_to` when given, it reproduces torch's points and it
    fits 20 MB."""
    from vela_train import landmark_net
    landmark_net.export(net, size, out)
    megabytes = os.path.getsize(out) / 1e6
    diff = landmark_net.round_trip(net, out, crops, size)
    line = f"{out}: {megabytes:.1f} MB; OpenCV's dnn against torch on {len(crops)} validation crops: at most {diff:.2g} px"
    print(line)
    with open(log_path, "a") as logf:
        logf.write(line + "\n")
    if diff > 0.01:
        sys.exit("the exported network does not reproduce torch's points: not installed")
    if install_to:
        if megabytes > 20:
            sys.exit(f"{out} is over 20 MB: not installed")
        subprocess.run(["cp", out, install_to], check=True)


def net_train(args):
    from vela_train import landmark_net
    log_path = os.path.join(OUT, f"net_train{args.out}.log")
    pt = os.path.join(OUT, f"net{args.out}.pt")
    sample_weights = draw_weights("net_train", "net_train", args.hand_weight, args.turned_weight)
    if args.start_onnx:
        start_from_exported(args.start_onnx, "net_train", args.size, args.width, 68, args.seed, pt)
    with open(log_path, "a" if args.resume else "w") as logf:
        def log(line):
            print(line, flush=True)
            logf.write(line + "\n")
            logf.flush()
        net = landmark_net.train(os.path.join(OUT, "net_train"), os.path.join(OUT, "net_val"), pt,
                                 size=args.size, width=args.width, epochs=args.epochs, minutes=args.minutes,
                                 log=log, lr=args.lr, seed=args.seed, sample_weights=sample_weights,
                                 threads=args.threads, start=pt if args.resume or args.start_onnx else None)
    crops, _ = landmark_net.load(os.path.join(OUT, "net_val"), args.size)
    export_checked(net, args.size, crops, os.path.join(OUT, f"net{args.out}.onnx"), log_path,
                   MODEL if args.install else None)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    n = sub.add_parser("crops")
    n.add_argument("--teacher-sets", nargs="*", default=list(TEACHER_SETS))
    n.add_argument("--frames", type=int, default=2, help="frames of each kind per face")
    n.add_argument("--size", type=int, default=NET_SIZE)
    n.add_argument("--seed", type=int, default=1, help="the training crops' jitter")
    n.add_argument("--every-face", action="store_true",
                   help="every teacher-labelled training face (no cap a set, as the second stage)")
    t = sub.add_parser("net")
    t.add_argument("--size", type=int, default=NET_SIZE)
    t.add_argument("--width", type=int, default=16)
    t.add_argument("--epochs", type=int, default=12)
    t.add_argument("--minutes", type=float, help="stop after the epoch that passes this many minutes")
    t.add_argument("--lr", type=float, default=2e-3, help="the one-cycle schedule's peak")
    t.add_argument("--resume", action="store_true", help="start from work/landmarks/net<out>.pt")
    t.add_argument("--seed", type=int, default=1)
    t.add_argument("--threads", type=int, default=2)
    t.add_argument("--start-onnx", help="start from this exported network of the same shape (e.g. the embedded one)")
    t.add_argument("--hand-weight", type=float, default=1.0, help="how much more often faces with hand points are drawn")
    t.add_argument("--turned-weight", type=float, default=1.0,
                   help="how much more often turned faces with hand points are drawn (on top of --hand-weight)")
    t.add_argument("--out", default="", help="a name for this run's files (work/landmarks/net<out>.*)")
    t.add_argument("--install", action="store_true", help="copy the network to models/face_landmarks.onnx")
    pc = sub.add_parser("part-crops")
    pc.add_argument("--teacher-sets", nargs="*", default=list(TEACHER_SETS))
    pc.add_argument("--frames", type=int, default=2, help="frames of each part per face")
    pc.add_argument("--closed-frames", type=int, default=6, help="frames per face with closed eyes")
    pc.add_argument("--jitter", type=float, default=0.035, help="eye frames' centre jitter, eye distances")
    pc.add_argument("--mouth-jitter", type=float, default=0.05, help="mouth frames' centre jitter, eye distances")
    pc.add_argument("--wide-share", type=float, default=0.0, help="share of eye frames with the wide jitter")
    pc.add_argument("--wide-jitter", type=float, default=0.10, help="wide eye frames' centre jitter, eye distances")
    pc.add_argument("--wide-scale", type=float, default=0.12, help="wide eye frames' side jitter (log)")
    pc.add_argument("--wide-turn", type=float, default=0.10, help="wide eye frames' turn jitter, radians")
    pc.add_argument("--seed", type=int, default=1)
    pt = sub.add_parser("part")
    pt.add_argument("--part", choices=("eye", "mouth"), required=True)
    pt.add_argument("--width", type=int, default=16)
    pt.add_argument("--epochs", type=int, default=8)
    pt.add_argument("--lr", type=float, default=2e-3)
    pt.add_argument("--threads", type=int, default=2)
    pt.add_argument("--seed", type=int, default=1)
    pt.add_argument("--resume", action="store_true", help="start from work/landmarks/part_PART.pt")
    pt.add_argument("--hand-weight", type=float, default=1.0, help="how much more often faces with hand points are drawn")
    pt.add_argument("--turned-weight", type=float, default=1.0,
                    help="how much more often turned faces with hand points are drawn (on top of --hand-weight)")
    pt.add_argument("--start-onnx", help="start from this exported network of the same shape (e.g. the embedded one)")
    pt.add_argument("--inner-weight", type=float,
                    help="the mouth's eight inner-lip points' weight in the loss (the outer lips weigh 1; default 2)")
    pt.add_argument("--out", default="", help="a name for this run's files (work/landmarks/part_PART<out>.*)")
    pt.add_argument("--schedule", choices=("one-cycle", "constant", "cyclic"), default="one-cycle",
                    help="the learning rate: one cycle up to --lr and down, --lr throughout, or each epoch from --lr down")
    pt.add_argument("--average", action="store_true",
                    help="keep the mean of every epoch's weights (batch norms set afresh) instead of the best epoch")
    pt.add_argument("--head", choices=("linear", "heatmap"), default="linear",
                    help="linear layers, or a map a point whose softmax-weighted cell centres give the point")
    pt.add_argument("--install", action="store_true", help="copy the network to models/landmark_PART.onnx")
    ps = sub.add_parser("part-soup")
    ps.add_argument("--part", choices=("eye", "mouth"), required=True)
    ps.add_argument("--width", type=int, default=16)
    ps.add_argument("--head", choices=("linear", "heatmap"), default="linear")
    ps.add_argument("--members", nargs="+", required=True, help="torch weights (.pt) written by part")
    ps.add_argument("--seed", type=int, default=1, help="the training crops that set the batch norms")
    ps.add_argument("--norm-crops", type=int, default=4000, help="how many training crops set the batch norms")
    ps.add_argument("--plain-norms", action="store_true",
                    help="set the batch norms from the crops as cut (not changed in light, blur and noise as in training)")
    ps.add_argument("--out", default="_soup", help="a name for the files (work/landmarks/part_PART<out>.*)")
    ps.add_argument("--install", action="store_true", help="copy the network to models/landmark_PART.onnx")
    c = sub.add_parser("evaluate")
    c.add_argument("--tool", default=POINTS_TOOL)
    c.add_argument("--parts", nargs="*")
    c.add_argument("--tag", default="", help="a name for this run's files (mouthval)")
    c.add_argument("--card", action="store_true", help="write the card into REPORT.md")
    c.add_argument("--boxes-only", action="store_true", help="only ask the analysis for the face boxes")
    c.add_argument("--first-stage", action="store_true",
                   help="the first stage's points alone (figures to work/landmarks/figures_first.md; no card)")
    args = ap.parse_args()
    {"crops": net_crops, "net": net_train, "part-crops": part_crops, "part": part_train, "part-soup": part_soup,
     "evaluate": main_evaluate}[args.cmd](args)



# ---------------------------------------------------------------------------------------------
# Figures through the library's own code path (vela_landmark_rows calls locateLandmarks,
# headAngles and openness).

def image_side(path):
    im = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    return 0.6 * min(im.shape) if im is not None else 100.0


# Flags for vela_landmark_rows (evaluate --first-stage: the first stage's points alone).
TOOL_FLAGS = []


def library_rows(items, name, tool=POINTS_TOOL, kind="model", flags=()):
    """items: (path, box); kind "face" for the library's face boxes; flags: more of the tool's
    options (--crops DIR). The tool's rows, in order."""
    out = os.path.join(OUT, f"points_{name}.csv")
    list_csv = out + ".list.csv"
    with open(list_csv, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["path", "x", "y", "w", "h", "kind"])
        for path, box in items:
            w.writerow([path] + [f"{v:.2f}" for v in box] + [kind])
    subprocess.run(["nice", "-n", "10", tool] + TOOL_FLAGS + list(flags) + [list_csv, out], check=True)
    return catalogue_io.read_rows(out)


def points_of(row):
    return np.array([[float(row[f"p{k}x"]), float(row[f"p{k}y"])] for k in range(68)])


def worst_eye(found, truth):
    f, t = geometry.face_geometry(found), geometry.face_geometry(truth)
    return geometry.worst_eye_error(f["eye_left"], f["eye_right"], t["eye_left"], t["eye_right"])


def share(values, limit):
    values = np.asarray(values, float)
    return float(np.mean(values <= limit)) if len(values) else float("nan")


def face_side(row):
    """The eye-box side a face is expected to have: from the hand points where there are some,
    else 0.6 of the image's shorter side (the other sets' faces fill their photos)."""
    if row["points_file"] and row["points_kind"] == "ibug68_1based":
        return EYE_BOX_SIDE * geometry.face_geometry(hand_points(row))["eye_distance"]
    return image_side(row["path"])


def face_boxes(rows, name, sides=None):
    """The library's face box for each catalogue row (None where the analysis finds none)."""
    sides = sides or {}
    found = library_boxes([(r["path"], sides.get(r["path"]) or face_side(r)) for r in rows], name)
    return [found.get(r["path"]) for r in rows]


def eval_300w(rows, lines, split="test"):
    test = [r for r in rows if r["dataset"] == "300w_afw_helen" and r["split"] == split]
    truth = [hand_points(r) for r in test]
    sides = {r["path"]: EYE_BOX_SIDE * geometry.face_geometry(t)["eye_distance"] for r, t in zip(test, truth)}
    boxes = face_boxes(test, f"{split}300w", sides)
    have = [i for i, b in enumerate(boxes) if b is not None]
    lib = library_rows([(test[i]["path"], boxes[i]) for i in have], f"{split}300w_face", kind="face")
    rng = np.random.default_rng(20)
    eye_items = []
    for t in truth:
        g = geometry.face_geometry(t)
        d = g["eye_distance"]
        eye_items.append((eye_box(g["eye_left"] + rng.normal(0, 0.03 * d, 2), g["eye_right"] + rng.normal(0, 0.03 * d, 2))))
    eyes = library_rows([(r["path"], b) for r, b in zip(test, eye_items)], f"{split}300w_eyes")
    e_lib = [worst_eye(points_of(row), truth[i]) for i, row in zip(have, lib) if row["status"] == "ok"]
    e_eyes = [worst_eye(points_of(row), t) for row, t in zip(eyes, truth) if row["status"] == "ok"]
    dl = teacher.ensure(test)
    e_dlib = [worst_eye(teacher_points(dl[catalogue_io.row_key(r)]), t) for r, t in zip(test, truth)
              if dl.get(catalogue_io.row_key(r), {}).get("status") == "ok"]
    # dlib's model from the library's face box, for the same start as ours.
    lines.append(f"Eye centres on the {len(test)} 300-W {split} faces (hand points; worst eye's error over the eye distance):")
    lines.append("")
    lines.append("| model, start | faces | ≤ 0.05 | ≤ 0.10 | median |")
    lines.append("|---|---|---|---|---|")
    for label, e in (("ours, the library's face box through landmarkBoxFromFace", e_lib),
                     ("ours, eye box of eyes off by N(0, 0.03 d)", e_eyes),
                     ("dlib's model, dlib's detector (its training set holds these photos' sources)", e_dlib)):
        lines.append(f"| {label} | {len(e)} | {share(e, 0.05):.1%} | {share(e, 0.10):.1%} | {np.median(e):.3f} |")
    lines.append("")
    ms = [float(r["ms"]) for r in lib + eyes if r["status"] == "ok"]
    return {"lib": np.array(e_lib), "eyes": np.array(e_eyes), "dlib": np.array(e_dlib), "ms": np.median(ms)}


def measured(rows, name, sides=None, crops=False):
    """The library's measures for catalogue rows from the library's own face box: a list of
    (row, tool row) for the rows where the analysis finds a face. With `crops`, each tool row
    also holds "crop": the grey frame of the eyes found that the pose's appearance reading looks
    at (the tool's --crops, cut by the library)."""
    boxes = face_boxes(rows, name, sides)
    have = [i for i, b in enumerate(boxes) if b is not None]
    folder = os.path.join(OUT, f"crops_{name}")
    if crops:
        os.makedirs(folder, exist_ok=True)
    out = library_rows([(rows[i]["path"], boxes[i]) for i in have], name, kind="face",
                       flags=["--crops", folder] if crops else [])
    found = [(rows[i], o) for i, o in zip(have, out) if o["status"] == "ok"]
    for _, o in found if crops else []:
        o["crop"] = cv2.imread(os.path.join(folder, f"{o['row']}.png"), cv2.IMREAD_GRAYSCALE)
    return found


POSE_MODEL = os.path.join(paths.MODELS, "head_angles.xml")

# The first stage's hidden layer the rows tool writes with --look (l0 ... l255).
LOOK_SIZE = 256


# The points the pose regression reads: those of the generic face of src/measure/head_angles.cpp
# (chin, brows, nose, eyes, the upper lip with the mouth corners), which stay put on a face; the
# jaw line slides as the head turns and the lower lip moves with the mouth.
POSE_POINTS = [8] + list(range(17, 55))


def pose_features(points):
    """The pose points with the eye middle at 0, the eye line level and the eye distance 1 (the
    same as src/measure/head_angles.cpp): x and y of each point in POSE_POINTS."""
    p = np.asarray(points, float)
    left, right = p[36:42].mean(0), p[42:48].mean(0)
    along = right - left
    d = np.linalg.norm(along)
    c, s = along / d
    turn = np.array([[c, s], [-s, c]])
    return ((p[POSE_POINTS] - (left + right) / 2) @ turn.T / d).ravel()


def write_pose_model(weights, intercept, network=None, appearance=None, path=POSE_MODEL):
    """The ridge regression, and the network (hidden weights and bias, output weights and bias)
    whose reading the library averages with the ridge's when it is given, and the appearance
    reading (weights, intercept) averaged with those two's when it is given."""
    fs = cv2.FileStorage(path, cv2.FILE_STORAGE_WRITE)
    fs.write("weights", np.asarray(weights, np.float64))     # 2 values a pose point x 2: yaw, pitch
    fs.write("intercept", np.asarray(intercept, np.float64).reshape(1, 2))
    if network is not None:
        for name, value in zip(("hidden_weights", "hidden_bias", "output_weights", "output_bias"), network):
            fs.write(name, np.asarray(value, np.float64).reshape(-1, np.shape(value)[-1]))
    if appearance is not None:
        fs.write("appearance_weights", np.asarray(appearance[0], np.float64))   # HOG values + pose features x 2
        fs.write("appearance_intercept", np.asarray(appearance[1], np.float64).reshape(1, 2))
    fs.release()


# The appearance reading: a ridge regression (penalty POSE_APPEARANCE_ALPHA) from the HOG of the
# library's grey frame of the eyes found (POSE_CROP pixels a side, turned with the eye line; cells
# of 8 pixels, blocks of 16 moved by 8, 9 unsigned orientations: 900 values) and the pose
# features to yaw and pitch, fitted on every GENKI training face and the neutral and smiling FRL
# training portraits at 0 counted POSE_APPEARANCE_PORTRAITS times, each also mirrored. The same
# constants as src/measure/head_angles.cpp.
POSE_CROP = 48
POSE_APPEARANCE_ALPHA = 10.0
POSE_APPEARANCE_PORTRAITS = 3


def pose_hog():
    return cv2.HOGDescriptor((POSE_CROP, POSE_CROP), (16, 16), (8, 8), (8, 8), 9)


def appearance_row(crop, features, mirrored=False, hog=None):
    """The appearance reading's inputs: the HOG of the frame crop (`mirrored`: of its mirror
    image), then the pose features as given."""
    if mirrored:
        crop = np.ascontiguousarray(crop[:, ::-1])
    return np.r_[(hog or pose_hog()).compute(crop).ravel(), features]


def appearance_features(crop, points, mirrored=False):
    """The appearance reading's inputs for one face: the HOG of its frame crop, then its pose
    features; `mirrored`: those of the face's mirror image."""
    from vela_train import landmark_net
    p = np.asarray(points, float)
    if mirrored:
        p = p[landmark_net.MIRROR] * np.array([-1.0, 1.0])
    return appearance_row(crop, pose_features(p), mirrored)


# The pose network: one hidden layer of 16 rectified units (sklearn's MLPRegressor, L2 penalty 1.0,
# seeded) on the standardised pose features; the frontal studio portraits counted 3 times.
POSE_HIDDEN = 16
POSE_NET_PORTRAITS = 3


def pose_network(x, y, seed=1):
    """The network fitted on (x, y), with the standardisation folded into its first layer:
    (hidden weights, hidden bias, output weights, output bias) as the library reads them."""
    from sklearn.neural_network import MLPRegressor
    mean, sd = x.mean(0), x.std(0)
    sd[sd == 0] = 1
    net = MLPRegressor((POSE_HIDDEN,), alpha=1.0, max_iter=3000, random_state=seed).fit((x - mean) / sd, y)
    return fold_standardisation(net, mean, sd)


def fold_standardisation(net, mean, sd):
    """A fitted one-hidden-layer MLPRegressor (rectified units) that reads (x - mean) / sd, as
    weights that read x itself: (hidden weights, hidden bias, output weights, output bias)."""
    w1 = net.coefs_[0] / sd[:, None]
    b1 = net.intercepts_[0] - (mean / sd) @ net.coefs_[0]
    return w1, b1.reshape(1, -1), net.coefs_[1], net.intercepts_[1].reshape(1, -1)


def network_reading(network, x):
    w1, b1, w2, b2 = network
    return np.maximum(x @ w1 + b1, 0) @ w2 + b2


def pose_labels(m):
    """GENKI's labelled (yaw, pitch) of measured faces."""
    return np.array([[float(r["yaw_deg"]), float(r["pitch_deg"])] for r, _ in m]).reshape(-1, 2)


def pose_looks(m, mirrored=False):
    """The appearance reading's inputs of measured faces (measured with crops)."""
    return np.array([appearance_features(o["crop"], points_of(o), mirrored) for _, o in m])


def mirrored_pose(x, y):
    """Pose features and labels with each face also mirrored (the points' left/right permutation,
    x negated; yaw negated)."""
    from vela_train import landmark_net
    where = {k: i for i, k in enumerate(POSE_POINTS)}
    swap = [where[landmark_net.MIRROR[k]] for k in POSE_POINTS]
    mirrored = x.reshape(len(x), -1, 2)[:, swap] * np.array([-1.0, 1.0])
    return np.vstack([x, mirrored.reshape(len(x), -1)]), np.vstack([y, y * np.array([-1.0, 1.0])])


def yaw_anchor_rows(x, weight, reading):
    """Rows that teach a fit yaw 0 and nothing about pitch: the inputs `x` (each face and its
    mirror image, as the fit sees them) counted `weight` times, with yaw 0 and as pitch the
    reading of the fit without them (`reading`: inputs -> (yaw, pitch)). For a ridge regression
    such rows leave the pitch weights exactly where they were (they add no residual to pitch at
    its optimum); a network's pitch moves only as far as a refit from a new start moves it."""
    y = np.stack([np.zeros(len(x)), reading(x)[:, 1]], 1)
    return np.vstack([x] * weight), np.vstack([y] * weight)


def stack_rows(*parts):
    """(x, y) pairs stacked into one (x, y)."""
    return np.vstack([p[0] for p in parts]), np.vstack([p[1] for p in parts])


def fit_pose_readings(few, every, portraits, all_portraits, yaw_offset=False, copies=1, anchors=None):
    """The three pose readings from arrays. few: (features, labels) of the ridge's GENKI faces;
    every: (features, labels, looks, mirrored looks) of every GENKI training face; portraits:
    the neutral FRL portraits' features; all_portraits: (looks, mirrored looks) of the neutral and
    smiling ones (the neutral ones first). Returns (ridge, network, appearance, predict) where
    predict(features, looks) gives (yaw, pitch) as the library reads them; with `yaw_offset` the
    three readings' yaw is moved to GENKI's label zero (an experiment, not embedded:
    training/notes/pose_experiment.md). `copies`: every GENKI face comes that many times in `every`
    (noisy draws of its points, pose_net.py cv --noisy): the portraits are counted as many times
    more and the appearance penalty scaled with them, so the fits keep their balance.
    anchors (a variant): faces frontal by construction whose pitch is not known, as yaw-only rows
    (yaw_anchor_rows): a dict of "feats", "looks", "mirrored" (their mirrored looks), and "points" /
    "look": how many times the points' readings (ridge and network) / the look's reading count
    them (0: not at all)."""
    from sklearn.linear_model import Ridge, RidgeCV
    zeros = lambda n: np.zeros((n, 2))
    # A ridge regression from the aligned points to the angles: GENKI's labelled angles, and the
    # frontal studio portraits (FRL) at 0 degrees, whose pitch GENKI's labels would otherwise
    # leave biased.
    x, y = mirrored_pose(np.vstack([few[0], portraits]), np.vstack([few[1], zeros(len(portraits))]))
    ridge = RidgeCV(alphas=np.logspace(-3, 2, 21)).fit(x, y)
    # The network beside it, on every GENKI training face and the portraits counted
    # POSE_NET_PORTRAITS times: the mean of the two readings fails more of the turned faces and
    # raises fewer of the portraits' chins than the ridge alone at the same share of frontal faces
    # passed (cross-validated on GENKI's training and validation faces).
    n = POSE_NET_PORTRAITS * copies
    nx, ny = mirrored_pose(np.vstack([every[0]] + [portraits] * n), np.vstack([every[1]] + [zeros(len(portraits))] * n))
    network = pose_network(nx, ny)
    # The appearance reading beside the two (cross-validated likewise, training/pose_net.py): on
    # every GENKI training face and the neutral and smiling portraits, each also mirrored.
    n = POSE_APPEARANCE_PORTRAITS * copies
    ay = np.vstack([every[1], zeros(n * len(all_portraits[0]))])
    ax = np.vstack([every[2]] + [all_portraits[0]] * n + [every[3]] + [all_portraits[1]] * n)
    ay = np.vstack([ay, ay * np.array([-1.0, 1.0])])
    appearance = Ridge(alpha=POSE_APPEARANCE_ALPHA * copies).fit(ax, ay)
    if anchors and anchors.get("points"):
        w = anchors["points"]
        rows = mirrored_pose(anchors["feats"], np.zeros((len(anchors["feats"]), 2)))[0]
        alpha = ridge.alpha_
        ridge = Ridge(alpha=alpha).fit(*stack_rows((x, y), yaw_anchor_rows(rows, w, ridge.predict)))
        ridge.alpha_ = alpha
        network = pose_network(*stack_rows((nx, ny), yaw_anchor_rows(rows, w, lambda v: network_reading(network, v))))
    if anchors and anchors.get("look"):
        rows = np.vstack([anchors["looks"], anchors["mirrored"]])
        appearance = Ridge(alpha=POSE_APPEARANCE_ALPHA * copies).fit(
            *stack_rows((ax, ay), yaw_anchor_rows(rows, anchors["look"], appearance.predict)))

    def predict(features, looks):
        points = (ridge.predict(features) + network_reading(network, features)) / 2
        return (points + appearance.predict(looks)) / 2
    if yaw_offset:
        # The fits see each face mirrored too, so they read a face and its mirror image at opposite
        # yaws and a symmetric face at 0; GENKI's yaw labels put their zero elsewhere (about 0.8
        # degrees off). This moves the readings by the mean yaw residual of the fit on its own
        # faces (GENKI's, and the neutral portraits at 0 counted as in the appearance fit).
        neutral = len(portraits)
        residual = np.r_[every[1][:, 0] - predict(every[0], every[2])[:, 0],
                         np.tile(-predict(portraits, all_portraits[0][:neutral])[:, 0], POSE_APPEARANCE_PORTRAITS)]
        shift = float(residual.mean())
        ridge.intercept_[0] += shift
        network[3][0, 0] += shift
        appearance.intercept_[0] += shift
    return ridge, network, appearance, predict


def fit_pose(rows, write=True):
    """The pose readings fitted on training faces (GENKI's training split, the FRL frontal
    training portraits) and, with `write`, written to models/head_angles.xml. Returns a dict:
    "predict" (measured faces with crops -> (yaw, pitch) as the library reads them), the faces
    each part saw, and the ridge's penalty."""
    genki_all = [r for r in rows if r["dataset"] == "genki4k_smile" and r["split"] == "train"]
    genki_few = [r for r in genki_all if unit_rng(catalogue_io.row_key(r)).random() < 0.15]
    frl = [r for r in rows if r["dataset"] == "frl_london_set" and r["subset"] == "neutral_front" and r["split"] == "train"]
    frl_smiling = [r for r in rows if r["dataset"] == "frl_london_set" and r["subset"] == "smiling_front" and r["split"] == "train"]
    g_tr = measured(genki_few, "genki_train")
    g_all = measured(genki_all, "genki_train_all", crops=True)
    f_tr = measured(frl, "frl_train", crops=True)
    portraits = f_tr + measured(frl_smiling, "frl_smiling_train", crops=True)
    feats = lambda m: np.array([pose_features(points_of(o)) for _, o in m]).reshape(len(m), -1)
    ridge, network, appearance, predict = fit_pose_readings(
        (feats(g_tr), pose_labels(g_tr)), (feats(g_all), pose_labels(g_all), pose_looks(g_all), pose_looks(g_all, True)),
        feats(f_tr), (pose_looks(portraits), pose_looks(portraits, True)))
    if write:
        write_pose_model(ridge.coef_.T, ridge.intercept_, network, (appearance.coef_.T, appearance.intercept_))
    return {"predict": lambda m: predict(feats(m), pose_looks(m)) if m else np.zeros((0, 2)), "alpha": float(ridge.alpha_),
            "ridge_faces": len(g_tr), "network_faces": len(g_all), "portraits": f_tr, "all_portraits": len(portraits)}


def eval_pose(rows, lines, write=True):
    fit = fit_pose(rows, write)
    predict, f_tr = fit["predict"], fit["portraits"]
    genki_test = [r for r in rows if r["dataset"] == "genki4k_smile" and r["split"] == "test"]
    cmu = [r for r in rows if r["dataset"] == "cmu_faces_pose_sunglasses" and r["subset"] == "faces" and r["split"] == "test"]
    g_te, c_te = measured(genki_test, "genki_test", crops=True), measured(cmu, "cmu_test", crops=True)
    ly = lambda m: pose_labels(m)[:, 0]
    lp = lambda m: pose_labels(m)[:, 1]
    te = predict(g_te)
    yaw, pitch = te[:, 0], te[:, 1]
    ty, tp = ly(g_te), lp(g_te)
    frl_pitch = float(np.median(predict(f_tr)[:, 1])) if f_tr else float("nan")
    lines.append(f"Pose (`models/head_angles.xml`): the mean of a reading from the points and one from the face's "
                 f"look. The points' reading is itself the mean of two from the 39 points that stay put on a face "
                 f"(chin, brows, nose, eyes, upper lip and mouth corners), eye-aligned and eye-distance-scaled, to yaw and "
                 f"pitch: a ridge regression (penalty {fit['alpha']:.3g} chosen by leave-one-out) fitted on "
                 f"{fit['ridge_faces']} GENKI training faces with their labelled angles and {len(f_tr)} FRL frontal studio "
                 f"portraits at 0°, and a network of one hidden layer of {POSE_HIDDEN} rectified units (L2 penalty 1.0) "
                 f"fitted on {fit['network_faces']} GENKI training faces and the same portraits counted {POSE_NET_PORTRAITS} times. "
                 f"The look's reading is a ridge regression (penalty {POSE_APPEARANCE_ALPHA:g}) from the HOG of the "
                 f"library's grey frame of the eyes found ({POSE_CROP} × {POSE_CROP} pixels, 2.2 eye distances wide, "
                 f"turned with the eye line; cells of 8 pixels, blocks of 16, 9 orientations: 900 values) and the same "
                 f"points, fitted on the {fit['network_faces']} GENKI training faces and {fit['all_portraits']} FRL frontal training "
                 f"portraits (neutral and smiling) at 0° counted {POSE_APPEARANCE_PORTRAITS} times. Each face is also "
                 f"mirrored; the neutral portraits' median pitch {frl_pitch:+.1f}°. Roll comes "
                 f"from the 3-D fit of the points on the generic face.")
    lines.append("")
    lines.append(f"GENKI test split ({len(g_te)} of {len(genki_test)} faces found by the library): "
                 f"yaw mean absolute error {np.mean(np.abs(yaw - ty)):.1f}° (r = {np.corrcoef(yaw, ty)[0, 1]:.2f}), "
                 f"pitch {np.mean(np.abs(pitch - tp)):.1f}° (r = {np.corrcoef(pitch, tp)[0, 1]:.2f}).")
    lines.append("")
    big = np.maximum(np.abs(ty), np.abs(tp)) >= 13
    small = np.maximum(np.abs(ty), np.abs(tp)) <= 3
    lines.append(f"The yaw/pitch requirement on GENKI test faces: fails on faces turned or tilted ≥ 13° "
                 f"({big.sum()} faces), passes on faces within 3° ({small.sum()} faces):")
    lines.append("")
    lines.append("| limit | fails at ≥ 13° | passes within 3° |")
    lines.append("|---|---|---|")
    worst = np.maximum(np.abs(yaw), np.abs(pitch))
    for limit in (5, 6, 7, 8, 10):
        lines.append(f"| ±{limit}° | {np.mean(worst[big] > limit):.1%} | {np.mean(worst[small] <= limit):.1%} |")
    lines.append("")
    c = predict(c_te)
    cy, cp = c[:, 0], c[:, 1]
    lines.append(f"CMU test people ({len(c_te)} of {len(cmu)} faces found), median angles by pose name:")
    lines.append("")
    lines.append("| pose | faces | yaw ° | pitch ° | fail at ±5° | fail at ±8° |")
    lines.append("|---|---|---|---|---|---|")
    names = np.array([r["pose"] for r, _ in c_te])
    for pose in ("straight", "left", "right", "up"):
        k = names == pose
        if k.any():
            w = np.maximum(np.abs(cy[k]), np.abs(cp[k]))
            lines.append(f"| {pose} | {k.sum()} | {np.median(cy[k]):+.1f} | {np.median(cp[k]):+.1f} | "
                         f"{np.mean(w > 5):.0%} | {np.mean(w > 8):.0%} |")
    lines.append("")
    return {k: v for k, v in fit.items() if k in ("alpha", "ridge_faces", "network_faces", "all_portraits")}


def best_limit(values, positive, larger_is_positive):
    """The limit that makes the fewest mistakes (misses plus false alarms, each over its class)."""
    v, y = np.asarray(values, float), np.asarray(positive, bool)
    best = None
    for t in np.unique(v):
        pred = v > t if larger_is_positive else v < t
        cost = np.mean(~pred[y]) + np.mean(pred[~y])
        if best is None or cost < best[0]:
            best = (cost, t)
    return float(best[1])


def alarm_limit(values, positive, larger_is_positive, most=0.05):
    """The limit that finds the most while flagging at most `most` of the negatives."""
    v, y = np.asarray(values, float), np.asarray(positive, bool)
    negatives = np.sort(v[~y])
    if larger_is_positive:   # flagged: above the limit
        return float(negatives[min(len(negatives) - 1, int(np.ceil((1 - most) * len(negatives))) - 1)])
    return float(negatives[int(np.floor(most * len(negatives)))])   # flagged: below the limit


def mouth_rows(rows, split, others=300):
    """300-W faces (truth: the hand points' inner-lip gap) and a seeded choice of `others` faces
    of the other sets with a hand-made mouth label."""
    labels = catalogue_io.label_list("mouth_states.csv", "face", "mouth")
    out, rest = [], []
    for r in rows:
        if r["split"] != split:
            continue
        code = labels.get(catalogue_io.row_key(r), "")
        if r["dataset"] == "300w_afw_helen" and r["inner_gap"]:
            out.append((r, float(r["inner_gap"]) > 0.08))
        elif code in ("n", "s", "t", "o") and r["kind"] in ("face", "face_crop"):
            rest.append((r, code in ("t", "o")))
    rest.sort(key=lambda x: unit_rng(catalogue_io.row_key(x[0])).random())
    return out + rest[:others]


def eval_detection(lines, val, test, tag, value, group, larger_is_positive, heading, positive, negative):
    """A state read from the measures against a limit: the limit chosen on the validation faces
    (`val`, (row, truth) pairs), then found and false alarms on the test faces per group and in
    all. `value` reads the measure from a tool row; `heading(limit, faces)` is the table's title."""
    truth = {catalogue_io.row_key(r): y for r, y in val + test}
    mv = measured([r for r, _ in val], f"{tag}_val")
    mt = measured([r for r, _ in test], f"{tag}_test")
    val_values = [value(o) for _, o in mv]
    val_truth = [truth[catalogue_io.row_key(r)] for r, _ in mv]
    limit = best_limit(val_values, val_truth, larger_is_positive)
    strict = alarm_limit(val_values, val_truth, larger_is_positive)
    lines.append(heading(limit, len(mv)))
    lines.append("")
    lines.append(f"| test faces | {positive} | found | {negative} | false alarms |")
    lines.append("|---|---|---|---|---|")
    by = {}
    for r, o in mt:
        by.setdefault(group(r), []).append((value(o), truth[catalogue_io.row_key(r)]))
    by["all"] = [x for v in list(by.values()) for x in v]
    rates = {}
    for name, v in by.items():
        m, y = np.array([a for a, _ in v]), np.array([b for _, b in v])
        for at in (limit, strict):
            flagged = m > at if larger_is_positive else m < at
            found = f"{np.mean(flagged[y]):.1%}" if y.any() else "—"
            alarms = f"{np.mean(flagged[~y]):.1%}" if (~y).any() else "—"
            rates[(name, at)] = (found, alarms)
        found, alarms = rates[(name, limit)]
        lines.append(f"| {name} | {y.sum()} | {found} | {(~y).sum()} | {alarms} |")
    found, alarms = rates[("all", strict)]
    lines.append("")
    lines.append(f"At the limit {strict:.3f}, the one that flags at most 5 % of the validation faces' {negative} "
                 f"ones: {found} found, {alarms} false alarms on all test faces.")
    lines.append("")
    return {"limit": limit, "all": rates[("all", limit)], "strict": strict, "strict_all": rates[("all", strict)],
            "measured": (mv, mt)}


def eval_mouth(rows, lines):
    res = eval_detection(
        lines, mouth_rows(rows, "val"), mouth_rows(rows, "test"), "mouth", lambda o: float(o["mouth_open"]),
        lambda r: "300-W" if r["dataset"] == "300w_afw_helen" else "other sets (hand labels)", True,
        lambda limit, faces: (f"Mouth open (truth: 300-W inner-lip gap over 0.08 eye distances, elsewhere the hand "
                              f"labels of `training/labels/mouth_states.csv`, t and o open); limit {limit:.3f} chosen "
                              f"on the validation split ({faces} faces):"),
        "open", "closed")
    # The 300-W faces alone, whose hand points give the gap the goal is stated in: the limit that
    # flags at most 5 % of their closed validation mouths.
    val, test = ([(float(o["mouth_open"]), float(r["inner_gap"]) > 0.08) for r, o in m if r["dataset"] == "300w_afw_helen"]
                 for m in res.pop("measured"))
    v, t = np.array(val), np.array(test)
    limit = alarm_limit(v[:, 0], v[:, 1] > 0, True)
    flagged, y = t[:, 0] > limit, t[:, 1] > 0
    lines.append(f"The 300-W faces alone (the truth the goal is stated in), the limit {limit:.3f} flagging at most 5 % "
                 f"of the {int(np.sum(v[:, 1] == 0))} closed validation mouths: on the test faces {np.mean(flagged[y]):.1%} "
                 f"of {y.sum()} open mouths found, {np.mean(flagged[~y]):.1%} of {(~y).sum()} closed ones flagged. The "
                 "mouth-open network (its card) reads more than this gap and decides `mouth_closed`.")
    lines.append("")
    return res


def eval_mouth_points(rows, lines, split="val", tag=""):
    """The mouth's inner lips through the library (from its own face box) on the 300-W faces of one
    split against their hand points: the inner-lip gap's error and the mouth points' error (eye
    distances), the open mouths (hand gap over 0.08) the gap alone finds at the limit that flags at
    most 5 % of the closed ones, and the wide-open mouths read nearly shut. Each face's two gaps are
    written to mouth_points_SPLIT<tag>.csv to compare networks face by face."""
    from sklearn.metrics import roc_auc_score
    faces = [r for r in rows if r["dataset"] == "300w_afw_helen" and r["split"] == split and r["inner_gap"]]
    m = measured(faces, f"mouth_{split}300w{tag}")
    hand = np.array([float(r["inner_gap"]) for r, _ in m])
    ours = np.array([float(o["mouth_open"]) for _, o in m])
    points = []
    for r, o in m:
        truth = hand_points(r)
        points.append(np.linalg.norm(points_of(o)[48:68] - truth[48:68], axis=1).mean()
                      / geometry.face_geometry(truth)["eye_distance"])
    err, is_open = np.abs(ours - hand), hand > 0.08
    limit = alarm_limit(ours, is_open, True)
    wide = [(catalogue_io.row_key(r), h, g) for (r, _), h, g in zip(m, hand, ours) if h > 0.12 and g < 0.06]
    lines.append(f"Mouth points on {len(m)} of {len(faces)} 300-W {split} faces (the library's face box; "
                 f"{is_open.sum()} open by the hand points' gap over 0.08):")
    lines.append("")
    lines.append(f"- inner-lip gap error: mean {err.mean():.4f}, median {np.median(err):.4f}, within 0.02: "
                 f"{np.mean(err <= 0.02):.1%}; on open mouths mean {err[is_open].mean():.4f}; signed mean "
                 f"{np.mean(ours - hand):+.4f}")
    lines.append(f"- mouth points' mean error {np.mean(points):.4f}")
    lines.append(f"- the gap alone at {limit:.3f} (flags at most 5 % of the closed mouths): "
                 f"{np.mean(ours[is_open] > limit):.1%} found, {np.mean(ours[~is_open] > limit):.1%} false "
                 f"alarms; AUC {roc_auc_score(is_open, ours):.4f}")
    lines.append("- open wider than 0.12, read under 0.06: "
                 + (", ".join(f"{k} {h:.3f} read {g:.3f}" for k, h, g in wide) or "none"))
    lines.append("")
    with open(os.path.join(OUT, f"mouth_points_{split}{tag}.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["face", "hand_gap", "gap", "point_error"])
        for (r, _), h, g, e in zip(m, hand, ours, points):
            w.writerow([catalogue_io.row_key(r), f"{h:.4f}", f"{g:.4f}", f"{e:.4f}"])
    return {"gap_error": float(err.mean()), "within_002": float(np.mean(err <= 0.02)), "limit": limit,
            "found": float(np.mean(ours[is_open] > limit))}


def eye_rows(rows, split):
    out = []
    for r in rows:
        if r["split"] != split:
            continue
        if r["dataset"] == "cew_closed_faces_utk_open":
            out.append((r, r["eyes"] == "closed"))
        elif r["dataset"] == "300w_afw_helen":
            if r["eyes"] in ("", "closed"):
                out.append((r, r["eyes"] == "closed"))
        elif r["dataset"] == "yalefaces" and r["eyes"] in ("", "one_closed_or_squint"):
            out.append((r, r["eyes"] == "one_closed_or_squint"))
    return out


def eval_eyes(rows, lines):
    return eval_detection(
        lines, eye_rows(rows, "val"), eye_rows(rows, "test"), "eyes",
        lambda o: min(float(o["eye_open_left"]), float(o["eye_open_right"])), lambda r: r["dataset"], False,
        lambda limit, faces: (f"Eyes closed (the less open eye under the limit; truth: CEW closed faces against UTK "
                              f"open ones, 300-W's hand-marked closed eyes, Yale's wink); limit {limit:.3f} chosen on "
                              f"the validation split ({faces} faces):"),
        "closed", "open")


def evaluation_rows(rows):
    """Every catalogue row the figures measure (to ask the analysis for their face boxes at once)."""
    keep = [r for r in rows if r["dataset"] == "300w_afw_helen" and r["split"] in ("val", "test")]
    keep += [r for r in rows if r["dataset"] == "genki4k_smile" and r["split"] in ("train", "test")]
    keep += [r for r in rows if r["dataset"] == "frl_london_set" and r["subset"] == "neutral_front" and r["split"] == "train"]
    keep += [r for r in rows if r["dataset"] == "cmu_faces_pose_sunglasses" and r["subset"] == "faces" and r["split"] == "test"]
    for split in ("val", "test"):
        keep += [r for r, _ in mouth_rows(rows, split) + eye_rows(rows, split)]
    seen, out = set(), []
    for r in keep:
        if r["path"] not in seen:
            seen.add(r["path"])
            out.append(r)
    return out


def main_evaluate(args):
    rows = catalogue_io.catalogue()
    if args.boxes_only:
        found = face_boxes(evaluation_rows(rows), "evaluation")
        print(f"library face boxes: {sum(b is not None for b in found)} of {len(found)}")
        return
    if args.first_stage:
        TOOL_FLAGS.append("--first-stage")
    lines = []
    parts = args.parts or ["eyes300w", "pose", "mouth", "eyes"]
    res = {}
    if "eyes300w" in parts:
        res["300w"] = eval_300w(rows, lines)
    if "val300w" in parts:   # choosing between networks
        res["val300w"] = eval_300w(rows, lines, "val")
    if "pose" in parts:
        res["pose"] = eval_pose(rows, lines, write=not args.first_stage)
    if "mouth" in parts:
        res["mouth"] = eval_mouth(rows, lines)
    if "mouthval" in parts:   # choosing between mouth networks
        res["mouthval"] = eval_mouth_points(rows, lines, "val", args.tag)
    if "eyes" in parts:
        res["eyes"] = eval_eyes(rows, lines)
    text = "\n".join(lines)
    print(text)
    print(res)
    with open(os.path.join(OUT, "figures_first.md" if args.first_stage else "figures.md"), "w") as f:
        f.write(text + "\n")
    if args.card and not args.first_stage:
        report.replace_section("model face_landmarks", card_head() + "\n" + text + "\n" + CARD_NOTES)


# The card's comparison of model kinds (measured once each; the trees are no longer trained here:
# their trainer is in the history before the network replaced them).
CARD_NOTES = """Trade-off between the model kinds on the same 179 300-W test faces (worst eye within 0.05 / 0.10 of
the eye distance; the library's face box through `landmarkBoxFromFace` / eyes off by N(0, 0.03 d)):

| model | training faces | size | from the face box | from jittered eyes |
|---|---|---|---|---|
| dlib regression trees, 10 cascades × 140 trees of depth 4, oversampling 2 (an earlier model) | 2,758 (851 300-W, 1,907 teacher; mirrored) | 18.6 MB | 54.3 % / 85.5 % | 64.2 % / 93.3 % |
| network, 5 epochs on 2 + 2 crops a face | 5,541 (851 300-W, 4,690 teacher) | 4.6 MB | 53.8 % / 93.1 % | 63.7 % / 98.3 % |
| network, 10 epochs on 3 + 3 crops a face | the same | 4.6 MB | 80.9 % / 96.5 % | 82.1 % / 99.4 % |
| network, 10 + 6 epochs (the second pass on crops jittered afresh): the first stage alone | the same | 4.6 MB | 84.4 % / 97.1 % | 84.9 % / 98.3 % |
| + second stage: eye network (8 epochs, the teacher's closed eyes as it drew them) and mouth network (10 + 4 epochs), the eyes read once | first stage as above; second stage 11,313 (851 300-W, 10,462 teacher) | 4.6 + 3.3 + 3.3 MB | 88.4 % / 98.8 % | 91.1 % / 98.3 % |
| + the eye network retrained with the teacher's closed lids closed and the hand points drawn 3 times as often, the eyes read once | the same | the same | 87.3 % / 98.3 % | 89.4 % / 98.9 % |
| + the eyes read twice | the same | the same | 89.6 % / 98.3 % | 89.9 % / 98.3 % |
| **+ the eyes read again only where the first reading moved an eye by more than 0.02 eye distances (embedded)** | the same | the same | 89.6 % / 98.3 % | 89.9 % / 98.3 % |
| dlib's own model (dlib's detector; learnt from these photos' sources) | — | 99.7 MB | 95.9 % / 99.4 % (its own box) | — |

Choices made on the 300-W validation split (177 faces through the library): reading the eyes twice
took the worst eye within 0.05 from 89.0 % to 91.3 % from the face box (90.4 % to 91.5 % from
jittered eyes); reading them again only where the first reading moved an eye by more than 0.02 eye
distances gave 91.9 % and 91.5 % at less cost. Tried and left out: moving the teacher's points by their mean offset from the hand
points (the teacher's eye centres sit 0.0075 eye distances towards the image's left of the 300-W
hand points; three more epochs on moved points: 88.4 % on validation against 91.3 %).

Cheaper levers tried afterwards, each measured on the 300-W validation split through the library
(173 faces from the face box, 177 from eyes off by N(0, 0.03 d); worst eye within 0.05 / 0.10, and
the median from the face box). None moved the share within 0.05 from the face box up by more than
one face, so the embedded networks stay as they were:

| change | from the face box | from jittered eyes | median |
|---|---|---|---|
| **embedded** (eyes read again where the first reading moved them by > 0.02 d) | 91.9 % / 97.7 % | 91.5 % / 98.3 % | 0.0232 |
| that second reading averaged over 5 frames (centre, moved ±0.03 d along and across the eye line), one pass | 91.9 % / 97.7 % | 91.0 % / 98.3 % | 0.0229 |
| over 7 frames (also the side scaled by ±6 %) / 11 frames (also the four diagonal moves) | 91.9 % / 97.7 % | 91.0 % / 98.3 % | 0.0228 / 0.0224 |
| every face's eyes read twice, the second time over 5 frames / 11 frames | 91.3 % / 97.7 % | 91.0 % / 98.3 % | 0.0226 / 0.0222 |
| the first stage's crops and their mirror images averaged (the first stage learnt mirrored faces) | 90.2 % / 97.7 % | 90.4 % / 98.9 % | 0.0233 |
| after the eye network, the first stage once more from the frame of the eyes it found, then the eye network again | 90.2 % / 97.7 % | 89.3 % / 98.3 % | 0.0226 |
| eye network trained again for 10 epochs on 3 crops a face drawn afresh (seed 3; crop validation mean 0.0187 against 0.0192) | 89.0 % / 97.1 % | 90.4 % / 98.3 % | 0.0227 |
| the embedded eye network 3 more epochs with the hand points drawn 20 times as often (batch-norm statistics kept) | 90.8 % / 97.1 % | 90.4 % / 98.3 % | 0.0225 |
| the embedded eye network and that one averaged | 91.9 % / 97.7 % | 92.7 % / 97.7 % | 0.0230 |
| the eye centres moved 0.004 / 0.010 d along the eye line (the mean offset from the hand points) | 92.5 % / 97.7 % / 91.9 % / 97.1 % | 92.1 % / 98.3 % / 93.2 % / 98.3 % | 0.0215 / 0.0198 |
| the embedded eye network, the eyes read again up to twice (while a reading moves an eye by > 0.02 d) | 90.2 % / 97.7 % | 91.0 % / 98.3 % | 0.024 |
| eye network trained on crops of which a quarter are moved by N(0, 0.10) d, scaled by exp(N(0, 0.12)), turned by N(0, 0.10) rad (the rest as before; 8 epochs, hand points 3 times; crop validation mean 0.0197) | 89.0 % / 98.3 % | 88.7 % / 98.9 % | 0.0236 |
| that network, the eyes read up to three times | 88.4 % / 98.3 % | 88.7 % / 98.9 % | 0.024 |
| the same crops, the 262 most turned 300-W training faces (nose tip over 0.2 of the jaw's width off its middle) drawn 3 times more often still | 89.0 % / 97.1 % | 89.3 % / 98.3 % | 0.0242 |
| crops of which 15 % are moved by N(0, 0.07) d, scaled by exp(N(0, 0.09)), turned by N(0, 0.08) rad (crop validation mean 0.0191) | 89.6 % / 97.1 % | 89.3 % / 98.3 % | 0.023 |
| the embedded eye network's points averaged with those of the wide-jitter one / the 15 % one (each reading) | 90.2 % / 97.7 % / 91.9 % / 97.7 % | 89.8 % / 98.3 % / 92.1 % / 97.7 % | 0.023 / 0.022 |
| two eye networks: the wide-jitter one reads first, then the embedded one as now / the embedded one, then where it moved an eye by > 0.02 d the wide-jitter one and the embedded one again | 89.6 % / 98.3 % / 89.6 % / 98.3 % | 89.8 % / 98.9 % / 89.3 % / 98.3 % | 0.0223 / 0.0230 |

Where the rest of the error lies (the library's face box; faces whose worst eye is off by more than
0.05 eye distances): validation 14 of 173, test 18 of 173. Turned heads dominate: 9 of the 14 and 11
of the 18 have a yaw over 15° (by our own angles; 22 % of such test faces fail against 6 % of the
rest); the first stage's misses (its worst eye off by more than 0.10 d) are 6 of the 14 and 4 of the
18, and the second stage never brings those back; faces with eyes under 45 px apart 2 and 3;
glasses 2 and 5 (fail rate 21 % against 9 % on test). On the failing faces the network's eye
corners often sit further out than the hand points, and on a few the hand points themselves are
doubtful (an eye under heavy wrinkles, a nearly shut eye). The eye centres still sit about 0.011
eye distances towards the image's left of the hand points on both eyes (validation mean; the
teacher's own offset there is 0.005); moving them by it helps the median but not the share within
0.05 from the face box. What would move it: hand-marked turned faces (the teacher's points are
weakest there); a first stage that sees more turned faces (every teacher face) did not (below).

The wider crops were meant to let the eye network pull the first stage's misses in. On validation
they bring back one of them (3504938758_1: 0.153 to 0.066 d, still over 0.05) and cost precision
on the rest: the faces that fail move to within 0.045-0.065 d of the line either way, and every
network trained afresh here lands at 154-155 of the 173 faces within 0.05 against the embedded
network's 159 (a retrain on the same crops with another seed gave 154 before), so the training
runs' own spread (about 5 faces) is larger than what any of these levers moves. The first stage on
every teacher face was run afterwards (training/notes/first_stage_experiment.md): it places the
first stage's own points better (the better of two runs: 137 of the 173 validation faces within 0.05 from the face box
against 130) but, behind the same eye network, 158 against 159, so it was not installed. Weight
averages of the eye network trained further (epoch snapshots, or seeds from the same start) and a
heatmap head read by soft-argmax were tried after that (training/notes/eye_network_experiment.md):
153-157 of the 173 against 159, so neither was installed. Of the 14 validation
faces still off by more than 0.05, one is a second face in the same photo whose box the analysis
gives to the other face (448291547_2); the first stage's misses (3504938758_1, 5144909700_3,
126229661_1) stay off with every eye network.

The openness through the first stage alone and with the second stage (the same test faces; the
limit with the fewest misses plus false alarms on validation, and the limit that flags at most 5 %
of the validation faces' negatives):

| model | eyes closed: found / false alarms | at ≤ 5 % | mouth open: found / false alarms | at ≤ 5 % |
|---|---|---|---|---|
| first stage alone | 89.2 % / 9.0 % (limit 0.210) | 82.4 % / 6.1 % (0.187) | 88.1 % / 14.0 % (0.065) | 72.1 % / 2.5 % (0.104) |
| with the second stage (embedded) | 98.0 % / 6.1 % (0.167) | 98.0 % / 6.1 % (0.174) | 91.3 % / 12.3 % (0.053) | 72.6 % / 1.6 % (0.107) |
| with the second stage, the mouth network before (10 + 4 epochs, inner lips 2) | the same | the same | 90.9 % / 13.2 % (0.054) | 75.3 % / 1.6 % (0.102) |

The teacher leaves closed eyes half open (its lid gap over the eye width has a median of 0.145 on
CEW's closed training faces, against 0.009 in the 300-W hand points); with its lids closed on the
faces marked closed, the closed CEW test eyes fall from a median openness of 0.138 to well under the
limit, and CEW's closed faces are found 99.3 % with 2.0 % of its open ones flagged.

Against the record's findings on the same faces (`vela batch` over the 786 test photos of the two
tables, both rules from the same analysis; faces the analysis found; the mouth row measured again
with the retrained mouth landmark network, 75.6 % / 1.7 % before):

| rule | faces | record's bits: found / false alarms | landmarks: found / false alarms |
|---|---|---|---|
| eyes closed (`eyeStateA0`, `eyeStateA2` against openness < 0.14) | 493 (148 closed) | 93.2 % / 9.0 % | 97.3 % / 3.5 % |
| mouth open (`mouthPatchFlagged` against openness > 0.10) | 460 (221 open) | 55.7 % / 5.4 % | 74.7 % / 2.9 % |

So the openness rules decide `eyes_open` and `mouth_closed` on photographs
(`kLandmarkRulesAdopted` in `src/measure/requirements.h`) with the default limits 0.14 and 0.10. In
the tool's verdict on the same photos (where the earlier requirements leave the eyes judged),
`eyes_open` fails 97.0 % of the 132 closed-eye faces and 3.2 % of the 344 open ones, `mouth_closed`
75.6 % of the open mouths and 1.7 % of the closed ones (measured at 0.10). Now the mouth-open
network decides `mouth_closed` (its card): on the same 460 faces the tool's verdict fails 88.7 % of
the 221 open mouths and 7.9 % of the 239 closed ones (the other sets' mouths judged by their hand
labels, the looser truth; measured with the network before its training moved the 300-W faces' gaps).

The eye limit 0.14 is chosen on the validation photos through the whole analysis, as the verdict
reads them (`vela batch`, 479 faces, 160 closed): the fewest misses plus false alarms lie at 0.139
(96.9 % found, 3.1 % false alarms; 0.14: 96.9 % / 3.4 %); the earlier 0.17 sat where the validation
false alarms start to climb (97.5 % / 5.0 %, 0.18: 98.1 % / 6.6 %). The limit in the table above
(0.167) is the same choice on the landmark tool's rows, whose boxes come from face selection alone.
Tried and left out: combining the openness with the record's eye-state bits (closed when the
openness is under 0.13, or under 0.19 with `eyeStateA0` or `eyeStateA2` set): 99.4 % / 4.4 % on
validation against 96.9 % / 3.1 %, which needs a second limit in the profile for a gain of about two
validation faces.

Eyes closed, the 300-W open-eyed faces flagged (test, the library's face box, limit 0.167: 18 of
169): the hand points call most of them nearly shut themselves. The less open eye's lid gap over
its width in the hand points is under 0.167 on 13 of the 18 (under 0.011 on 4 of them: drawn shut,
though not marked closed), and under 0.20 on all 18; over all 169 open-marked test faces the hand
points put 15 under 0.167 (5th percentile 0.150). These stay counted as open (the marks are the
truth); they are most of the false alarms left on 300-W.

The pose regression's recipe, tried again (five-fold cross-validation over GENKI's training and
validation faces, 920 with the library's points: 739 turned or tilted ≥ 13°, 181 within 3°; the
±8° limit; FRL's 12 validation portraits, which no fit saw, read by the recipe fitted on all 920):

| recipe | fails at ≥ 13° | passes within 3° | yaw / pitch error | FRL validation: median pitch, over 8° |
|---|---|---|---|---|
| ridge alone (embedded before the table below): 15 % of GENKI's training faces, the portraits counted once, 39 points | 89.3 % | 96.1 % | 3.05° / 3.95° | +4.5°, 2 of 12 |
| every GENKI training face, portraits counted 3 times, 39 points | 90.7 % | 95.0 % | 3.00° / 3.87° | +2.8°, 1 |
| the same, portraits counted 5 times | 90.3 % | 95.0 % | 3.01° / 3.91° | +1.8°, 1 |
| the same, portraits counted 10 times | 89.4 % | 97.2 % | 3.02° / 3.99° | +1.0°, 0 |
| every GENKI training face, portraits counted 3 times, all 68 points | 90.4 % | 95.6 % | 2.99° / 3.86° | +3.1°, 1 |
| every GENKI training face, portraits counted once, all 68 points | 91.6 % | 94.5 % | 2.99° / 3.81° | +4.8°, 2 |

The recipes lie on one trade-off: what raises the share of turned faces failed lowers the share of
frontal ones passed, and the portraits' pitch moves with the weight they get. The reason is in the
labels: fitted with a GENKI-only offset beside the regression, GENKI's pitch labels sit about +8°
from the studio portraits' 0° (the same regression with that offset free: the training portraits'
median pitch -0.3°, and GENKI's validation faces within 3° then pass only 66 %). A regression can serve only one of
the two zeros, and the targets are measured against GENKI's. The recipe with the portraits counted
5 times (all GENKI training faces) met both rates in the cross-validation and was fitted: on the
FRL portraits it left the compliant training portraits over 8° at 4 of 57 (against 2), the
validation ones 1 of 12 (against 0), the GENKI test faces at 94.2 % / 92.1 % (against 93.5 % /
94.7 %); so the ridge regression stayed then. Separate limits on that recipe's
cross-validated angles: yaw ±7° with pitch ±8° meets both rates (90.3 % / 96.1 %, against 89.3 % /
96.1 % at ±8° for both), but fails one more compliant FRL training portrait on its yaw (3 of 57
against 2), where the portraits' pass rate is already short; the limits stay at ±8°.

The same cross-validation again with the landmarks as embedded now (2,157 GENKI training and
validation faces found, 739 turned or tilted ≥ 13°, 181 within 3°; five folds, seeded; FRL's 57
training portraits and 12 validation ones read by the recipe fitted on all 2,157; the ±8° limit):

| recipe | fails at ≥ 13° | passes within 3° | yaw / pitch error | FRL train / validation over 8° |
|---|---|---|---|---|
| ridge alone: 15 % of GENKI's faces, the portraits counted once (embedded before) | 90.1 % | 95.6 % | 3.08° / 3.96° | 3 of 57 / 1 of 12 |
| ridge alone: every GENKI face, the portraits counted 5 times | 90.0 % | 95.6 % | 3.01° / 3.92° | 4 / 1 |
| network alone (16 rectified units, L2 penalty 1.0): every GENKI face, portraits once / 3 times | 92.8 % / 92.2 % | 92.3 % / 92.3 % | 3.06° / 3.89°, 3.07° / 3.95° | 6 / 1, 1 / 0 |
| network alone, 32 units (penalty 3.0) / two layers of 64 and 32 (penalty 1.0), portraits once | 92.0 % / 90.0 % | 91.2 % / 84.0 % | 3.07° / 3.91°, 3.36° / 4.83° | 5 / 1, 0 / 1 |
| mean of the ridge (15 %, portraits once) and the 16-unit network (portraits once) | 91.1 % | 96.1 % | 3.00° / 3.80° | 5 / 1 |
| **mean of the ridge (15 %, portraits once) and the 16-unit network (portraits 3 times) (the points' reading, embedded with the look's reading below)** | 91.2 % | 95.6 % | 3.01° / 3.83° | 1 / 0 |
| the same network with seeds 2 / 3 | 90.5 % / 90.9 % | 96.1 % / 96.7 % | — | 1 / 0, 1 / 0 |
| mean of the ridge (every face, portraits 5 times) and that network | 91.2 % | 95.0 % | 3.00° / 3.84° | 1 / 0 |
| the fit's own yaw and pitch as two more inputs of the ridge (portraits 3 / 5 times) | 90.8 % / 90.1 % | 95.0 % / 95.6 % | 3.00° / 3.87°, 3.01° / 3.92° | 8 / 1, 4 / 1 |

The mean of the two readings fails more of the turned faces than the ridge alone and passes as many
of the frontal ones, and reads fewer of the compliant portraits' chins as raised (the network can
place the portraits' zero with less pull on GENKI's frontal faces), so it replaced the ridge alone.
Compliant FRL portraits through the whole verdict: train 56 of 57 pass (against 55; the one
rejected on a raised chin at 8.6°), validation 12 of 12, test 11 of 13 as before (139_03 read at
8.9° of yaw against 9.7°). It fails one fewer of CMU's test people looking up at ±8° (13 of 19
against 14; median pitch read +12.5° against +12.7°). Refitted on the retrained mouth network's
points (the 39 points include the upper lip and the mouth corners): the GENKI test figures at ±8°
stay 94.2 % / 94.7 %; CMU's test people looking up fail 15 of 19 at ±8° (median pitch +11.9°),
its straight ones none (+1.5°); the compliant FRL portraits pass 57 of 57 / 12 of 12 / 10 of 13
(train 140_03 read at 7.7°; test 139_03 at 9.2° of yaw and 114_03 at a raised chin of 8.5°, 7.3°
before the refit). Through the library's own reading (`vela_landmark_rows`, single
precision) the GENKI test faces at ≥ 13° fail 129 of 138 (93.5 %), one fewer: of the 9 it passes,
two tilted ones read at the limit's edge (file2537 7.98°, file2505 7.74°; labelled pitch 18.7° and 21.7°).

Separate limits on it do not get past the trade-off either (yaw ±8° with pitch ±9°: 88.9 % /
96.1 %). The frontal GENKI faces it still fails in the cross-validation: 8 of 181, 4 on yaw, 4 on
pitch (read at 8.4-9.8° against labels of 1.3-3.0°); of the yaw ones, two are visibly turned
against their labels of 2.3-3.0° (file2724, file2730: read 13.3° and 10.0°), two are smiling faces
with glasses or a wide smile read at 8.5-9.5°. On the test split the two frontal faces failed are
both on yaw: file0376 (label 1.8°, read 12.8°, 9.4° after the refit on the retrained mouth points;
the head looks turned towards the image's right) and file1367 (label 0.0°, read 14.3°, after the
refit 13.0°; blurred, low contrast, a wide smile). Of the 8 test faces at
≥ 13° that pass, 6 are tilted (labelled pitch 13.7-21.0°, read 3.7-7.6°): the portraits' zero, about 8° below
GENKI's, pulls GENKI's pitch readings down. (These cases are those of the points' reading alone,
before the look's reading joined it.)

A reading from the face's look beside the points' one (`training/notes/pose_experiment.md`, five
folds over the same GENKI faces drawn by `training/pose_net.py cv`): a ridge regression (penalty
10) from the HOG of the library's 48 × 48 grey frame of the eyes found (`cutPoseFrame`) and the
same 78 point features, fitted on every GENKI training face and the 114 neutral and smiling FRL
training portraits at 0° counted 3 times, each mirrored. On the points of the landmarks as embedded
now, over four draws of the folds, the points' reading fails 90.3-91.1 % / passes 95.6-96.7 %
(mean 90.6 % / 96.0 %), the mean of the two readings 90.8-91.5 % / 96.7-97.2 % (mean 91.1 % /
96.8 %; yaw / pitch error 3.00° / 3.82° on the first draw; no FRL training or validation portrait
over 8°, against 1 of 57 training ones): as many or more turned faces failed and 2 to 6 more of the
181 frontal ones passed on every draw but one (there one turned face fewer), so the library's
angles are now that mean (`headAngles` with the photograph; the points-only `headAngles` stays for
callers without one). A small convolutional network on the same frame was tried too: the mean of it
and the points' reading passes as many frontal faces but fails fewer turned ones (90.1-90.4 %), and
was left out. So were readings from the landmark networks' own hidden layers (the values before
their points, computed by the same passes; `pose_net.py cv --look`): a ridge on the first stage's
256 values and the point features, averaged with the mean above, fails 90.3-90.8 % / passes
96.7-98.3 % over the same four draws (mean 90.6 % / 97.5 % against 91.1 % / 96.8 %: about 4 turned
faces fewer failed for 1.3 frontal ones more passed) and reads 1 of the 57 FRL training portraits
over 8°; the eye and mouth networks' layers, gradient-boosted trees on the points, five seeds of
the points' network and fits without the faces read furthest from their labels gave no gain
either. Every reading's pitch agrees with GENKI's labels to r = 0.68-0.71 (yaw 0.93-0.95).
Moving the readings' yaw to GENKI's label zero (-0.8°, the fits' mean yaw residual: a zero of the
labels, since the fits see every face mirrored; `pose_net.py cv --yaw-offset`) failed 3-6 more
turned faces on every draw, but it would read every symmetric face, the FRL studio portraits among
them, at -0.8°; it is not embedded (training/notes/pose_experiment.md, with its test figures).
The library's points are a little closer to the dlib teacher's on the GENKI training faces the
landmark networks learnt from than on the validation faces (chin, nose, mouth 9-13 % in mean error;
the eyes and the eye centres level; `pose_net.py gap`), but in the folds the validation-split faces
read no worse than the training-split ones (31 of 32 frontal ones passed on each of four draws;
91.3-92.1 % of 126 turned ones failed), and fits on training points made as noisy as held-out ones
(`pose_net.py cv --noisy`) fail 2.75-4.5 fewer of the 739 turned faces for 0.25-0.75 more of the 181 frontal
ones (means over the four draws): not embedded (training/notes/pose_experiment.md).
Faces frontal by construction as yaw-only anchors (Yale's 110 training faces and CMU's 78
"straight" ones, yaw 0, the pitch left to the fits; `pose_net.py cv --anchors`) gained nothing
either: the readings already put them at a median yaw of -0.6° and +0.7°, and weighted 5 times in the
points' fits they pass about 1 more of the 181 frontal GENKI faces for 7-11 fewer of the 739 turned
ones failed (four draws; not embedded; training/notes/pose_experiment.md).
The look's reading places the studio portraits' zero nearer 0 than the points'
(FRL validation median pitch +0.8° against +1.9°), in part from their look: on the sharp, often
turned 300-W validation faces it follows the points' reading (yaw slope 0.92, r = 0.991; pitch
slope 0.89, r = 0.932), and every face the points read turned by 15° or more still fails.

On the GENKI test split (read once, after the choice) the mean fails 95.7 % of the 138 faces at
≥ 13° (94.2 % with the points' reading alone) and passes 92.1 % of the 38 within 3° (94.7 %): 35 of
38, one fewer. The three frontal faces it fails are all on yaw: file0376 (label 1.8°, read 11.2°)
and file1367 (label 0.0°, read 12.7°), the two the points' reading failed too, and file0622 (label
0.6°, read 8.6°, just over the limit). The 6 faces at ≥ 13° it passes are all tilted (labelled
pitch 13.7-21.7°, read 3.8-7.8°). The library's own reading (`vela_landmark_rows`) gives the same
figures; it matches the trainer's within 0.05° on 396 GENKI and FRL validation faces.

Speed (`bench/vela_landmarks_bench`, one `locateLandmarks` call = two passes of the face network,
one or two of the eye network over both eyes and one of the mouth network; median of 7 on the
shared machine at a load of about 1): 3.0 ms on a face as photographed (eyes about 60 px apart),
5.9 ms on the same face enlarged 4 times (a 1024 × 1024 photo; there the first stage takes 2.1 ms
and the second 2.9 ms, most of the difference from the photo as taken being the cutting of the
larger crops). Target ≤ 5 ms a face: met on faces as photographed, over it by about 1 ms on the
enlarged one. The networks are read once per process; together 11.2 MB.

Against the targets: eye centres 89.6 % / 98.3 % from the face box (≥ 93 % / ≥ 98 %: the first
short, the second met); pose at the ±8° limit fails 95.7 % of faces at ≥ 13° and passes 92.1 % of
the 38 within 3° (≥ 90 % / ≥ 95 %: the first met, the second short by two faces, 35 of 38; with the
points' reading alone before: 94.2 % / 94.7 %, 36 of 38); eyes closed, as
the verdict reads them (limit 0.14, 493 test faces through the whole analysis), 97.3 % found with
3.5 % false alarms (≥ 90 % / ≤ 5 %: met; on the landmark tool's rows at their own limit 0.167,
98.0 % / 6.1 %, 13 of the 18 300-W alarms being eyes the hand points draw nearly shut); mouth open 91.3 % found with 12.3 % false
alarms at the balanced limit, 72.6 % with 1.6 % at the strict one (short; the mouth-open network
decides `mouth_closed`, next paragraph). Both openness rules beat the record's
findings on the same faces, so the verdict now takes head_pose, eyes_open and mouth_closed from the
landmarks.

Mouth open on the 300-W faces alone, whose hand points give the inner-lip gap the goal is stated
in: the landmark gap finds 86.9 % of the open test mouths with 4.5 % false alarms (limit 0.077
from the validation faces; 84.5 % with 2.2 % at 0.082 before the mouth network was retrained); the
mouth-open network, which decides `mouth_closed`, finds 91.6 % with 6.7 % (its card).
"""


def card_head():
    """The card's fixed part: data, licences, method and how the model is started. What the
    training logs give (face counts, last epochs, round trips) is read from the logs under
    work/landmarks; where a log is not there (a fresh checkout that only measures), the card keeps
    what it said before for that item."""
    size = os.path.getsize(MODEL) / 1e6 if os.path.exists(MODEL) else float("nan")
    card = report.section("model face_landmarks")

    def before(pattern, missing):
        found = re.search(pattern, card, re.S)
        return found.group(1).strip() if found else missing

    def read_log(name):
        path = os.path.join(OUT, name)
        return open(path).read().strip() if os.path.exists(path) else None

    counts = read_log("prepare.log") or before(r"drawn while training\.\n(.*?)\n- Licences:",
                                               "(see training/work/landmarks/prepare.log)")
    log = (read_log("net_train.log") or "").splitlines()
    epochs = [line for line in log if line.startswith("epoch")]
    trips = [line.split(": ", 1)[1] for line in log if "OpenCV" in line]
    last = (epochs[-1] + (f". Round trip: {trips[-1]}." if trips else "") if epochs else
            before(r"Last epoch: (.*?)\n- Input:", "(see training/work/landmarks/net_train.log)"))
    part_counts = read_log("prepare_parts.log") or before(r"byte for byte\):\n(.*?)\n  Last epochs:",
                                                          "(see training/work/landmarks/prepare_parts.log)")
    earlier = dict(re.findall(r"(eye|mouth): (.*?)(?=\. (?:eye|mouth): |\.$)", before(r"Last epochs: (.*?)\n", "")))
    part_last = []
    for part in ("eye", "mouth"):
        lines = (read_log(f"part_{part}.log") or "").splitlines()
        ep = [line for line in lines if line.startswith("epoch")]
        trip = [line.split(": ", 1)[1] for line in lines if "OpenCV" in line]
        text = ep[-1] + (f"; round trip: {trip[-1]}" if trip else "") if ep else earlier.get(part, "(no log)")
        part_last.append(f"{part}: {text}")
    part_last = ". ".join(part_last) + "."
    part_sizes = ", ".join(f"{os.path.getsize(PART_MODEL[p]) / 1e6:.1f} MB" for p in ("eye", "mouth")
                           if os.path.exists(PART_MODEL[p]))
    part_sizes = f": {part_sizes}" if part_sizes else ""
    return f"""- Kind: a small convolutional network (`training/vela_train/landmark_net.py`: seven 3×3
  convolution, batch-norm and ReLU layers, four of them strided, 16 to 128 channels; the 5×5×128
  map flattened into linear layers of 256 and 136 values), trained with torch (AdamW, one-cycle
  learning rate, L1 loss with the eye points weighted 3 and the inner lips 2; seeded, 2 threads),
  exported to ONNX (opset 11); {size:.1f} MB, embedded as `face_landmarks` and run by OpenCV's dnn
  module from memory, read once per process (`src/measure/landmarks.cpp`). Measured at
  {report.commit_id()}. Last epoch: {last}
- Input: the library's frame (`cutLandmarkFrame`): a square 2.2 eye distances wide, centred 0.7 eye
  distances below the eyes' middle, cut as a grey {NET_SIZE}×{NET_SIZE} crop (shrunk by area first
  when larger), each crop standardised (minus its mean, over its deviation plus one). Output: the
  68 points in crop pixels over the crop side. `locateLandmarks` reads a level frame of the box it
  is given (`landmarkBoxFromFace` of the analysis' face box, or `landmarkBoxFromEyes` of a caller's
  eyes), then the frame of the eyes that pass found, turned with their line.
- Second stage (`models/landmark_eye.onnx`, `models/landmark_mouth.onnx`{part_sizes}): from the
  first stage's points, `landmarkPartFrame` and `cutLandmarkPart` cut a {PART_SIZE}×{PART_SIZE} grey
  square around each eye ({PART_SIDE['eye']:.1f} eye distances wide, centred on the eye's six points,
  turned with the eye line; the eye on the image's right mirrored so that one network serves both)
  and one around the mouth ({PART_SIDE['mouth']:.1f} eye distances, centred on its twenty points). The
  same network shape (four stages, one 256-wide linear layer) gives the eye's six points and the
  mouth's twenty, which replace the first stage's. Trained the same way (L1 loss; the mouth
  crops mirrored while training, the eye crops not: both eyes come as the image's left one) on
  every teacher-labelled training face (no cap a set) and the 300-W hand points, the 300-W faces
  drawn 3 times as often; the eye network 8 epochs; the mouth network 20 epochs from scratch with
  its eight inner-lip points weighing 4 (the outer lips 1), seed 1 (`training/train.sh landmarks`;
  the mouth network trained again so on crops cut afresh gave the embedded ONNX byte for byte):
  {part_counts}
  Last epochs: {part_last}
- Data: the 300-W hand points (AFW + HELEN train, `300w_afw_helen`, train split) and faces of other
  shared sets (train split, a seeded choice of at most 1,500 a set) labelled by the dlib teacher
  (`vela_teacher`, dlib's `shape_predictor_68_face_landmarks.dat`). Crops are cut by the library's
  own code (`vela_landmark_crops`): turned frames of eyes jittered by N(0, 0.04) eye distances,
  and level frames moved by N(0, 0.05) sides and scaled by exp(N(0, 0.1)). Mirroring (with the
  68-point left/right permutation), gain, gamma, blur and noise are drawn while training.
  {counts}
- Licences: the 300-W annotations are for research, non-commercial use only, and the photos keep
  their owners' copyrights; the teacher's labels inherit the licence of the teacher's own training
  data (dlib's model learnt from 300-W: research only). So this model is research-only too.
- Openness definitions, checked on the 300-W hand points: the less open eye's lid gap over its
  width is 0.009 (median) on the 14 faces marked with closed eyes and 0.291 on open ones (5th
  percentile 0.135); 45 % of the faces have an inner-lip gap over 0.08 eye distances.
- All figures below are on splits no trainer saw, through the library (`vela_landmark_rows`:
  `locateLandmarks`, `headAngles`, `openness`).
"""


if __name__ == "__main__":
    main()
