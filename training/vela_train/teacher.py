"""Runs the landmark teacher (vela_teacher, dlib's 68 points) over catalogue rows and checks it
against the 300-W hand annotations."""
import csv
import os
import subprocess

import numpy as np

from . import catalogue_io, geometry, paths

TOOL = os.path.join(paths.BUILD, "training", "teacher", "vela_teacher")


def hint_box(row):
    """A box around the face a row means, when its annotations give one (else None)."""
    if row["box_w"]:
        return [float(row[k]) for k in ("box_x", "box_y", "box_w", "box_h")]
    if row["eye_left_x"]:
        l = np.array([float(row["eye_left_x"]), float(row["eye_left_y"])])
        r = np.array([float(row["eye_right_x"]), float(row["eye_right_y"])])
        d = max(np.linalg.norm(r - l), 1.0)
        c = (l + r) / 2 + np.array([0, 0.5 * d])   # the face centre sits below the eye line
        return [c[0] - d, c[1] - d, 2 * d, 2 * d]
    return None


def run(rows, out_csv, fallback_hint=False, tool=TOOL):
    """Labels the rows (the face a row means: hint_box). Returns the teacher's rows by key."""
    list_csv = out_csv + ".list.csv"
    with open(list_csv, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["key", "path", "hint_x", "hint_y", "hint_w", "hint_h"])
        for r in rows:
            key = catalogue_io.row_key(r)
            box = hint_box(r)
            w.writerow([key, r["path"]] + ([f"{v:.2f}" for v in box] if box else ["", "", "", ""]))
    cmd = [tool] + (["--fallback-hint"] if fallback_hint else []) + [list_csv, out_csv]
    subprocess.run(cmd, check=True)
    return {r["key"]: r for r in catalogue_io.read_rows(out_csv)}


def check_300w(rows):
    """Worst-eye error / eye distance of the teacher on every 300-W face (hand points)."""
    faces = [r for r in rows if r["dataset"] == "300w_afw_helen"]
    truth = {}
    for r in faces:
        pts = geometry.read_pts(os.path.join(os.path.dirname(r["path"]), os.path.basename(r["points_file"])))
        truth[catalogue_io.row_key(r)] = geometry.face_geometry(pts)
    # The annotated eyes only pick which detection is meant (hint_box); dlib finds the face.
    found = ensure(faces)
    errors, mouth, nose = [], [], []
    for key, g in truth.items():
        t = found.get(key)
        if not t or t["status"] != "ok":
            continue
        fl = (float(t["eye_left_x"]), float(t["eye_left_y"]))
        fr = (float(t["eye_right_x"]), float(t["eye_right_y"]))
        errors.append(geometry.worst_eye_error(fl, fr, g["eye_left"], g["eye_right"]))
        d = g["eye_distance"]
        mouth.append(np.hypot(float(t["mouth_x"]) - g["mouth"][0], float(t["mouth_y"]) - g["mouth"][1]) / d)
        nose.append(np.hypot(float(t["nose_x"]) - g["nose"][0], float(t["nose_y"]) - g["nose"][1]) / d)
    return {"faces": len(faces), "detected": len(errors), "eye_errors": np.array(errors),
            "mouth_errors": np.array(mouth), "nose_errors": np.array(nose)}


def check_pupils(rows):
    """Worst-eye error of the teacher's eye centres against FRL's marked pupil centres
    (frontal faces looking into the camera, a set dlib's model never saw)."""
    faces = [r for r in rows if r["eyes_from"] == "frl_pupils" and r["split"] != "check"]
    found = ensure(faces)
    errors, offsets = [], []
    for r in faces:
        t = found.get(catalogue_io.row_key(r))
        if not t or t["status"] != "ok":
            continue
        d = float(r["eye_right_x"]) - float(r["eye_left_x"])
        offsets.append([(float(t[f"eye_{s}_y"]) - float(r[f"eye_{s}_y"])) / d for s in ("left", "right")])
        errors.append(geometry.worst_eye_error(
            (float(t["eye_left_x"]), float(t["eye_left_y"])), (float(t["eye_right_x"]), float(t["eye_right_y"])),
            (float(r["eye_left_x"]), float(r["eye_left_y"])), (float(r["eye_right_x"]), float(r["eye_right_y"]))))
    return {"faces": len(faces), "detected": len(errors), "eye_errors": np.array(errors),
            "y_offset": float(np.mean(offsets)) if offsets else float("nan")}


def ensure(rows, table=catalogue_io.TEACHER, tool=TOOL):
    """Teacher rows for the given catalogue rows, by key: read from the table where a row with
    the same key and path is there, the rest run now and added to the table."""
    known = {}
    if os.path.exists(table):
        known = {r["key"]: r for r in catalogue_io.read_rows(table)}
    missing = [r for r in rows if known.get(catalogue_io.row_key(r), {}).get("path") != r["path"]]
    if missing:
        fresh = run(missing, table + ".new.csv", tool=tool)
        known.update(fresh)
        header = list(next(iter(fresh.values())).keys()) if fresh else None
        if header:
            tmp = table + ".tmp"
            with open(tmp, "w", newline="") as f:
                w = csv.DictWriter(f, fieldnames=header, restval="", lineterminator="\n")
                w.writeheader()
                for r in known.values():
                    w.writerow({k: r.get(k, "") for k in header})
            os.replace(tmp, table)
    return {catalogue_io.row_key(r): known[catalogue_io.row_key(r)] for r in rows
            if catalogue_io.row_key(r) in known}
