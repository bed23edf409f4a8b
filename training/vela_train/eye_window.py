"""The eye-window network (885-5-1): windows of the 269 resampling of a face box the library's
own detector produced, left eye region and mirrored right one (vela_features eye-windows).

An eye's confidence is the depth of its accepted area (weighted by the prior) / 6 - 1/3, so
confidence 0.5 needs an accepted disc about 6 crop pixels deep. The output bias is moved after
training by the smallest step at which the library's search finds both eyes on at least 95 % of
good frontal validation faces.
"""
import os

import numpy as np

from . import face_points as fp
from . import my_nn, nets, paths
from .sampling import unit_hash
from .search_windows import (EYE_CROP, WindowTask, box_cols, errors_of, eye_accepts, good_frontal, inside, locate,
                             log_to, share, train_windows, write_network)


# Radii in crop pixels: positives within R_POS, negatives from R_NEG.
EYE_AREA = (104, 145)          # window positions of an eye region (x < 104, y < 145)
EYE_R = (6.0, 10.0)            # eye distance in the 269 crop is about 100 px
EYE_NEAR = (10, 15.0)          # second-round windows per eye drawn evenly in radius up to 15 px


def eye_targets(face, box):
    """Window positions whose centre is on each eye: left region, mirrored right region."""
    cl = fp.to_crop(face["left"], box, EYE_CROP)
    cr = fp.to_crop(face["right"], box, EYE_CROP)
    return {0: (cl[0] - 30, cl[1] - 31), 1: (237 - cr[0], cr[1] - 31)}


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
