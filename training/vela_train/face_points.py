"""Faces with known eyes, mouth and mid-face point, as the eye and mouth trainers see them.

One row per catalogue face that has its geometry: eye centres from hand annotations where the
set has them (300-W 68 points, FRL pupils), else from the dlib teacher; mouth centre and nose
base likewise (300-W points, else the teacher). Each image is scaled so the analysis can find
its face (the shorter side to at least 480 px: faces of the small sets then measure 160 px and
more) and the face boxes are the library's own cascade candidates that sit on the face.

Mouth states (1 neutral closed, 2 smiling, 3 open) come from the sets' own labels where they
have them (FRL neutral/smiling, GENKI smile, Yale happy/surprised) and otherwise from the
mouth's shape in the 68 points: inner-lip gap / eye distance and corner lift (how far the
corners sit above the middle of the lips, / eye distance).
"""
import csv
import hashlib
import os
import subprocess

import numpy as np

from . import catalogue_io, paths, rowfile, teacher
from . import face_verifier
from .face_verifier import FEATURES_TOOL, find_candidates
from .sampling import CANDIDATE_ON_FACE, on_face, rng_for, unit_hash

NAME = "eyes_mouth"
OUT = os.path.join(paths.WORK, NAME)
SEED = 11
# Shorter image side the analysis sees (images are enlarged to it, never reduced).
SHORT_SIDE = 480

FACE_SETS = ["300w_afw_helen", "frl_london_set", "lfw", "caltech_faces_1999_subset", "yalefaces", "orl_faces",
             "cmu_faces_pose_sunglasses", "cew_closed_faces_utk_open", "genki4k_smile", "selfies_sunglasses"]
# Eye centres marked by hand: 68 points, FRL pupils, and the lens centres clicked on sunglasses.
HAND_EYES = ("pts68", "frl_pupils", "lens_clicks")
# Rows per split taken from the big sets (hash order, so the draw is fixed).
CAPS = {"lfw": {"train": 1800, "val": 300, "test": 500},
        "cew_closed_faces_utk_open": {"train": 400, "val": 60, "test": 100},
        "genki4k_smile": {"train": 1000, "val": 200, "test": 410}}

# Mouth-shape rules for faces without a smile label (measured on FRL and GENKI, whose labels
# are known: smiles lift the corners by 0.1 eye distances and more, neutral mouths by ~0).
SMILE_LIFT = 0.11
OPEN_GAP = 0.08        # the inner-lip gap that means lips apart
CLOSED_GAP = 0.04
FLAT_LIFT = 0.04

# Mouths judged by eye on contact sheets (training/make_sheets.py mouth-states): n neutral closed,
# s smiling with closed lips, t smiling with lips apart, o open without a smile; "" unsure.
MOUTH_LABELS = "mouth_states.csv"
HAND_STATE = {"n": 1, "s": 2, "t": 2, "o": 3}


def mouth_hand_labels(cache={}):
    """Face key → the hand-given mouth code (n, s, t, o or "" for unsure)."""
    if not cache:
        cache.update(catalogue_io.label_list(MOUTH_LABELS, "face", "mouth"))
    return cache


def image_size(path, cache={}):
    import cv2
    if path not in cache:
        im = cv2.imread(path, cv2.IMREAD_UNCHANGED)
        cache[path] = (im.shape[1], im.shape[0]) if im is not None else None
    return cache[path]


def analysis_scale(path):
    size = image_size(path)
    return 1.0 if size is None else max(1.0, SHORT_SIDE / min(size))


def _point(row, prefix):
    x, y = row.get(f"{prefix}_x", ""), row.get(f"{prefix}_y", "")
    return None if x in ("", None) else np.array([float(x), float(y)])


def state_from_set(face):
    """Whether a face's (or catalogue row's) mouth state comes from its set's own human labels
    (FRL's and Yale's expressions, GENKI's smiles) rather than from the shape of the mouth."""
    return face["dataset"] in ("frl_london_set", "yalefaces") or face["smile"] == "1"


def mouth_state(row, taught, hand=None):
    """1 neutral closed, 2 smiling, 3 open, or 0 when the labels leave it open. `hand`: the mouth
    code given by eye, which decides where there is one."""
    if hand is not None:
        return HAND_STATE.get(hand, 0)
    d, expr, smile = row["dataset"], row["expression"], row["smile"]
    gap = lift = None
    if taught and taught["status"] == "ok":
        gap, lift = float(taught["mouth_gap"]), float(taught["corner_lift"])
    if row["inner_gap"]:
        gap = float(row["inner_gap"])
    if d == "frl_london_set":
        return {"neutral": 1, "smiling": 2}.get(expr, 0)
    if d == "yalefaces":
        if expr == "happy":
            return 2
        if expr == "surprised":
            return 3
        if expr == "wink" or gap is None:
            return 0
        return 1 if gap < CLOSED_GAP else 0
    if smile == "1":
        return 2
    if gap is None or lift is None:
        return 0
    if smile != "0" and lift >= SMILE_LIFT:
        return 2
    if gap > OPEN_GAP and lift < FLAT_LIFT:
        return 3
    if gap < CLOSED_GAP and lift < FLAT_LIFT:
        return 1
    return 0


def usable(r):
    """A catalogue face the eye and mouth trainers can use (CMU's full-size faces, the selfies
    with clicked lens centres)."""
    d = r["dataset"]
    return (d in FACE_SETS and r["split"] in ("train", "val", "test") and r["kind"] in ("face", "face_crop")
            and not (d == "cmu_faces_pose_sunglasses" and r["subset"] != "faces")
            and not (d == "selfies_sunglasses" and r["eyes_from"] != "lens_clicks"))


def select_rows(rows):
    picked = []
    for d in FACE_SETS:
        for split in ("train", "val", "test"):
            group = [r for r in rows if r["dataset"] == d and r["split"] == split and usable(r)]
            cap = CAPS.get(d, {}).get(split)
            if cap and len(group) > cap:
                group = sorted(group, key=lambda r: unit_hash(SEED, catalogue_io.row_key(r)))[:cap]
            picked += group
    return picked


def faces(log=print, rows=None):
    """The face table: one dict per face with its geometry in pixels of the scaled image, for the
    given catalogue rows (default: the trainers' selection)."""
    rows = select_rows(catalogue_io.catalogue()) if rows is None else rows
    taught = teacher.ensure(rows)
    out = []
    for r in rows:
        key = catalogue_io.row_key(r)
        t = taught.get(key)
        t_ok = t is not None and t["status"] == "ok"
        left, right = _point(r, "eye_left"), _point(r, "eye_right")
        eyes_from = r["eyes_from"]
        if eyes_from not in HAND_EYES:
            if not t_ok:
                continue
            left, right = _point(t, "eye_left"), _point(t, "eye_right")
            eyes_from = "teacher"
        mouth, nose = _point(r, "mouth"), _point(r, "nose")
        mouth_from = "pts68" if mouth is not None else ""
        if mouth is None and t_ok:
            mouth, nose, mouth_from = _point(t, "mouth"), _point(t, "nose"), "teacher"
        scale = analysis_scale(r["path"])
        f = dict(key=key, path=r["path"], dataset=r["dataset"], split=r["split"], identity=r["identity"],
                 scale=scale, eyes_from=eyes_from, mouth_from=mouth_from,
                 left=left * scale, right=right * scale,
                 mouth=None if mouth is None else mouth * scale, nose=None if nose is None else nose * scale,
                 glasses=r["glasses"], glasses_any=r["glasses_any"], eyes=r["eyes"], expression=r["expression"],
                 smile=r["smile"], state=mouth_state(r, t, mouth_hand_labels().get(key)),
                 state_from="hand" if key in mouth_hand_labels() else "set" if state_from_set(r) else "shape",
                 yaw=float(t["yaw_deg"]) if t_ok else None,
                 eye_open=min(float(t["eye_open_left"]), float(t["eye_open_right"])) if t_ok else None,
                 teacher=None if not t_ok else dict(
                     left=_point(t, "eye_left") * scale, right=_point(t, "eye_right") * scale,
                     mouth=_point(t, "mouth") * scale, nose=_point(t, "nose") * scale))
        out.append(f)
    log(f"faces with geometry: {len(out)} of {len(rows)} rows")
    return out


def _run_key(command, lst, extra):
    """What a tool run depends on: the command, the list, the arguments and the texts they name."""
    h = hashlib.sha256(command.encode())
    with open(lst, "rb") as f:
        h.update(f.read())
    for a in extra:
        h.update(a.encode())
        # A folder of model texts counts by every text in it.
        names = [a] if os.path.isfile(a) else sorted(os.path.join(a, n) for n in os.listdir(a)) if os.path.isdir(a) else []
        for name in names:
            if os.path.isfile(name):
                h.update(name.encode())
                with open(name, "rb") as f:
                    h.update(f.read())
    return h.hexdigest()


def run_tool(command, header, rows, tag, extra=(), depends=()):
    """Writes a list file, runs `vela_features command` on it and returns the row file's values.
    A run whose command, list and model texts are the same as last time reuses its rows.
    `depends` names texts the tool has built in (not passed to it) that its rows depend on."""
    os.makedirs(OUT, exist_ok=True)
    lst, out, stamp = (os.path.join(OUT, f"{tag}.{ext}") for ext in ("csv", "vlr", "key"))
    with open(lst, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        w.writerows(rows)
    key = _run_key(command, lst, [*extra, *depends])
    if not (os.path.exists(out) and os.path.exists(stamp) and open(stamp).read() == key):
        subprocess.run([FEATURES_TOOL, command, lst, out, *extra], check=True)
        with open(stamp, "w") as f:
            f.write(key)
    return rowfile.read(out)


def attach_boxes(face_list, log=print):
    """Adds `boxes` to every face: the library's cascade candidates on the scaled image that
    sit on the face, in detection order (kept per image, so only new images are searched)."""
    found = find_candidates([dict(path=f["path"], scale=f["scale"], flip=False, mode="analysis") for f in face_list],
                            NAME)
    for i, f in enumerate(face_list):
        f["boxes"] = [c.astype(int) for c in found.get(i, []) if on_face(c, f["left"], f["right"], CANDIDATE_ON_FACE)]
    have = sum(1 for f in face_list if f["boxes"])
    log(f"faces with a detector box on the face: {have} of {len(face_list)}")
    return face_list


def to_crop(point, box, side):
    """A point of the scaled image in the coordinates of the box resampled to side x side."""
    return (np.asarray(point, float) - box[:2]) * np.array([side / box[2], side / box[3]])


def rng(*parts):
    """The face points' draws: seeded by the verifier's seed and then their own, as the trained
    texts were drawn."""
    return rng_for(face_verifier.SEED, SEED, *parts)
