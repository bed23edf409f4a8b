"""Samples for the learned quality checks (head pose, glasses, texture, eye appearance, mouth
patch): faces with their geometry, the face box the analysis would see, and feature rows
computed by the library's own code (vela_features pose|glasses|texture|eyes|mouth).

Geometry: hand points where a set has them (300-W 68 points, FRL pupils), otherwise the dlib
teacher. The face box is the frontal cascade's box (the same cascade the library embeds) where it
finds the face, else the box the analysis builds from given eyes; small faces are enlarged first
so the face is the size the analysis looks for.
"""
import csv
import hashlib
import os
import subprocess

import cv2
import numpy as np

from . import catalogue_io, paths, rowfile, teacher
from .sampling import CASCADE_BOX_ON_FACE, on_face, rng_for, unit_hash

FEATURES_TOOL = paths.tool("vela_features")
CASCADE = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml"
BOXES = os.path.join(paths.WORK, "cascade_boxes.csv")
SPLITS = ("train", "val", "test")


class Face:
    """One catalogue face with the geometry the checks need (image pixels, before scaling)."""

    def __init__(self, row, left, right, mouth, taught):
        self.row = row
        self.key = catalogue_io.row_key(row)
        self.path = row["path"]
        self.dataset = row["dataset"]
        self.split = row["split"]
        self.left = np.asarray(left, float)     # image-left eye (eye B)
        self.right = np.asarray(right, float)   # image-right eye (eye A)
        self.mouth = None if mouth is None else np.asarray(mouth, float)
        self.taught = taught                    # the teacher's row or None
        self.box = None                         # (x, y, w, h) in scaled pixels, set by attach_boxes
        self.box_from = ""
        self.scale = 1.0

    @property
    def eye_distance(self):
        return float(np.linalg.norm(self.right - self.left))

    def teacher_value(self, name):
        if self.taught is None or self.taught.get("status") != "ok" or self.taught.get(name, "") == "":
            return None
        return float(self.taught[name])


def faces_with_geometry(rows, use_teacher=True):
    """Face objects for the rows that have eye positions (hand points first, then teacher)."""
    taught = teacher.ensure(rows) if use_teacher else {}
    out = []
    for r in rows:
        t = taught.get(catalogue_io.row_key(r))
        ok = t is not None and t.get("status") == "ok"
        if r["eye_left_x"]:
            left = (float(r["eye_left_x"]), float(r["eye_left_y"]))
            right = (float(r["eye_right_x"]), float(r["eye_right_y"]))
        elif ok:
            left = (float(t["eye_left_x"]), float(t["eye_left_y"]))
            right = (float(t["eye_right_x"]), float(t["eye_right_y"]))
        else:
            continue
        if r["mouth_x"]:
            mouth = (float(r["mouth_x"]), float(r["mouth_y"]))
        elif ok:
            mouth = (float(t["mouth_x"]), float(t["mouth_y"]))
        else:
            mouth = None
        out.append(Face(r, left, right, mouth, t if ok else None))
    return out


def analysis_scale(eye_distance, key, low=80, high=120):
    """Enlargement that brings a small face to the size the analysis looks for (faces of 160 px
    and more); faces with eyes 75 px apart or more stay as they are."""
    if eye_distance >= 75:
        return 1.0
    return float(rng_for("scale", key).uniform(low, high) / max(eye_distance, 1.0))


def eye_box(left, right):
    """The face box the analysis builds from two given eyes (before clipping)."""
    xa, xb = right[0], left[0]
    d = abs(xa - xb)
    side = round(d / 0.372)
    x = round(min(xa, xb) - side * 0.314)
    y = round((left[1] + right[1]) * 0.5 - side * 0.386)
    return np.array([x, y, side, side], float)


def image_size(path, scale):
    im = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if im is None:
        raise IOError(f"cannot read {path}")
    return int(round(im.shape[1] * scale)), int(round(im.shape[0] * scale))


def _scaled_grey(path, scale):
    im = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    if im is None:
        raise IOError(f"cannot read {path}")
    if scale != 1.0:
        im = cv2.resize(im, None, fx=scale, fy=scale, interpolation=cv2.INTER_LINEAR if scale > 1 else cv2.INTER_AREA)
    return im


def attach_boxes(faces, log=print):
    """Sets face.scale and face.box: the cascade's box on the face, else the given-eyes box.
    Results are cached in work/cascade_boxes.csv by key, path and scale."""
    cache = {}
    if os.path.exists(BOXES):
        for r in catalogue_io.read_rows(BOXES):
            cache[(r["key"], r["path"], r["scale"])] = r
    cascade = None
    fresh = 0
    for f in faces:
        f.scale = analysis_scale(f.eye_distance, f.key)
        ck = (f.key, f.path, f"{f.scale:.6f}")
        if ck not in cache:
            if cascade is None:
                cascade = cv2.CascadeClassifier(CASCADE)
            grey = _scaled_grey(f.path, f.scale)
            d = f.eye_distance * f.scale
            found = cascade.detectMultiScale(grey, 1.1, 2, minSize=(int(1.2 * d), int(1.2 * d)))
            left, right = f.left * f.scale, f.right * f.scale
            best = None
            for c in (found if len(found) else []):
                c = np.array(c, float)
                if on_face(c, left, right, CASCADE_BOX_ON_FACE):
                    centre = np.array([c[0] + c[2] / 2, c[1] + c[3] / 2])
                    dist = np.linalg.norm(centre - ((left + right) / 2 + [0, 0.4 * d]))
                    if best is None or dist < best[0]:
                        best = (dist, c)
            cache[ck] = {"key": f.key, "path": f.path, "scale": f"{f.scale:.6f}",
                         "x": "" if best is None else int(best[1][0]), "y": "" if best is None else int(best[1][1]),
                         "w": "" if best is None else int(best[1][2]), "h": "" if best is None else int(best[1][3])}
            fresh += 1
        c = cache[ck]
        if c["w"] != "":
            f.box = np.array([float(c[k]) for k in ("x", "y", "w", "h")])
            f.box_from = "cascade"
        else:
            f.box = eye_box(f.left * f.scale, f.right * f.scale)
            f.box_from = "eyes"
    if fresh:
        with open(BOXES, "w", newline="") as fh:
            w = csv.DictWriter(fh, fieldnames=["key", "path", "scale", "x", "y", "w", "h"])
            w.writeheader()
            for r in cache.values():
                w.writerow(r)
        log(f"cascade boxes: {fresh} new, {sum(f.box_from == 'cascade' for f in faces)} of {len(faces)} faces found")
    return faces


def jittered(box, rng, shift=0.05, scale=0.07):
    x, y, w, h = box
    s = rng.uniform(1 - scale, 1 + scale)
    nw, nh = w * s, h * s
    cx = x + w / 2 + rng.uniform(-shift, shift) * w
    cy = y + h / 2 + rng.uniform(-shift, shift) * h
    return np.array([cx - nw / 2, cy - nh / 2, nw, nh])


class Job:
    """One feature row request: a face, how its image is changed, and the points to use (in
    pixels of the scaled, possibly mirrored image)."""

    def __init__(self, face, box, flip=False, augment="", eyes=None, mouth=None, tag=""):
        self.face = face
        self.flip = flip
        self.augment = augment
        self.tag = tag
        size = image_size(face.path, face.scale) if flip else None
        left, right = (face.left * face.scale, face.right * face.scale) if eyes is None else eyes
        m = None if face.mouth is None else face.mouth * face.scale
        if mouth is not None:
            m = mouth
        box = np.array(box, float)
        if flip:
            wid = size[0]
            left, right = np.array([wid - 1 - right[0], right[1]]), np.array([wid - 1 - left[0], left[1]])
            box = np.array([wid - box[0] - box[2], box[1], box[2], box[3]])
            if m is not None:
                m = np.array([wid - 1 - m[0], m[1]])
        self.left, self.right, self.mouth, self.box = left, right, m, box

    def csv_row(self):
        m = self.mouth if self.mouth is not None else (0, 0)
        return [self.face.path, f"{self.face.scale:.6f}", int(self.flip)] + [f"{v:.2f}" for v in self.box] + [
            f"{self.right[0]:.2f}", f"{self.right[1]:.2f}", f"{self.left[0]:.2f}", f"{self.left[1]:.2f}",
            f"{m[0]:.2f}", f"{m[1]:.2f}", self.augment]


def feature_rows(kind, jobs, out_dir, tag, log=print):
    """The tool's rows for the jobs (NaN where the check cut nothing). Cached by the list's
    content: the same jobs give the same file."""
    os.makedirs(out_dir, exist_ok=True)
    order = sorted(range(len(jobs)), key=lambda i: (jobs[i].face.path, jobs[i].face.scale, jobs[i].flip))
    lines = [jobs[i].csv_row() for i in order]
    digest = hashlib.sha256(repr((kind, lines)).encode()).hexdigest()[:16]
    tool_stamp = os.path.getmtime(FEATURES_TOOL) if os.path.exists(FEATURES_TOOL) else 0
    lst = os.path.join(out_dir, f"{tag}_{kind}.csv")
    out = os.path.join(out_dir, f"{tag}_{kind}_{digest}.vlr")
    if not (os.path.exists(out) and os.path.getmtime(out) > tool_stamp):
        with open(lst, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["path", "scale", "flip", "face_x", "face_y", "face_w", "face_h", "eye_a_x", "eye_a_y",
                        "eye_b_x", "eye_b_y", "mouth_x", "mouth_y", "augment"])
            w.writerows(lines)
        log(f"{tag}: {len(jobs)} {kind} rows from the library")
        subprocess.run([FEATURES_TOOL, kind, lst, out + ".tmp"], check=True)
        os.replace(out + ".tmp", out)
    rows = rowfile.read(out)
    result = np.empty_like(rows)
    result[np.array(order, dtype=np.int64)] = rows
    return result


def capped(rows, caps, seed):
    """The rows with at most caps[data set][split] rows per data set and split (hash order, so
    the draw is fixed)."""
    out, groups = [], {}
    for r in rows:
        groups.setdefault((r["dataset"], r["split"]), []).append(r)
    for (d, split), group in sorted(groups.items()):
        cap = caps.get(d, {}).get(split)
        if cap and len(group) > cap:
            group = sorted(group, key=lambda r: unit_hash(seed, catalogue_io.row_key(r)))[:cap]
        out += group
    return out
