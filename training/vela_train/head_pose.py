"""Head pose: the side-turn classifier (upper band, and its mirror image) and the two
vertical-band classifiers (central band), linear machines on the 756 HOG values the library
computes (vela_features pose).

Labels come from one instrument, the dlib teacher's solvePnP pose: yaw > 0 means the nose points
to the image's right, pitch > 0 that the chin is raised. The teacher reads frontal studio
portraits (FRL neutral) as pitch +7.7 degrees on the median, so its pitch is moved by that
offset: the good frontal photographs the check must leave alone are pitch 0.

- side: the upper band of a face whose nose points left by more than 8 degrees (yaw < -8) is
  1; the mirrored band of a face with yaw > 8 is 1 too (the library tests the mirror for the
  other side); bands of faces within +-5 degrees, or turned the other way, are 0.
- pitch_a (chin raised): 1 above +8 degrees, 0 below +5; pitch_b (chin lowered): 1 below -8,
  0 above -5. Faces in between stay out of training (the label is not trustworthy there).

FRL's people are kept out of training: their neutral frontal portraits are the good frontal
photographs on which every bit's false-alarm rate is measured.
"""
import os

import numpy as np

from . import catalogue_io, check_data, check_report, linear_svm, paths

NAME = "head_pose"
MODELS = {"side": "pose_side", "pitch_a": "pose_pitch_a", "pitch_b": "pose_pitch_b"}
OUT = os.path.join(paths.WORK, NAME)
SEED = 11
SETS = ["lfw", "300w_afw_helen", "genki4k_smile", "cew_closed_faces_utk_open", "caltech_faces_1999_subset",
        "orl_faces", "yalefaces", "cmu_faces_pose_sunglasses", "selfies_sunglasses", "frl_london_set"]
CAPS = {"lfw": {"val": 700, "test": 700}}
YAW_LIMIT, PITCH_LIMIT = 8.0, 8.0
HOG = 756


def good_frontal(face):
    return face.dataset == "frl_london_set" and face.row["subset"] == "neutral_front"


def held_out(face):
    """FRL's people, smiling or not, never train: their neutral portraits measure false alarms."""
    return face.dataset == "frl_london_set"


def select_faces(log):
    rows = [r for r in catalogue_io.catalogue() if r["dataset"] in SETS and r["split"] in check_data.SPLITS
            and r["kind"] in ("face", "face_crop") and r.get("subset") != "faces_4"]
    rows = check_data.capped(rows, CAPS, SEED)
    faces = [f for f in check_data.faces_with_geometry(rows) if f.taught is not None]
    check_data.attach_boxes(faces, log)
    offset = float(np.median([f.teacher_value("pitch_deg") for f in faces if good_frontal(f)]))
    for f in faces:
        f.yaw = f.teacher_value("yaw_deg")
        f.pitch = f.teacher_value("pitch_deg") - offset
    log(f"{len(faces)} faces with teacher pose; pitch offset {offset:.2f} degrees")
    return faces, offset


def build(faces, log):
    """Rows of every face on the cascade's box ("plain") and on the box the analysis builds from
    given eyes ("eyes"); training faces also mirrored. (Training also on randomly shifted and
    scaled boxes lowered the validation recall of the chin bits.)"""
    jobs = []
    for f in faces:
        eyes = check_data.eye_box(f.left * f.scale, f.right * f.scale)
        if f.split == "train" and not held_out(f):
            for flip in (False, True):
                jobs.append(check_data.Job(f, f.box, flip=flip, tag="plain"))
                if f.box_from == "cascade":
                    jobs.append(check_data.Job(f, eyes, flip=flip, tag="eyes"))
        else:
            jobs.append(check_data.Job(f, f.box, tag="plain"))
            if f.box_from == "cascade":
                jobs.append(check_data.Job(f, eyes, tag="eyes"))
    x = check_data.feature_rows("pose", jobs, OUT, "all", log)
    return jobs, x


def yaw_of(job):
    return -job.face.yaw if job.flip else job.face.yaw


def side_set(jobs, x, idx):
    """Rows (upper and mirrored bands), labels and angles of the side classifier for the job
    indices."""
    rows, labels, angles = [], [], []
    for i in idx:
        yaw = yaw_of(jobs[i])
        # the upper band is 1 when the nose points left (yaw < 0), the mirrored band when it points right
        for part, turned in ((slice(0, HOG), -yaw), (slice(HOG, 2 * HOG), yaw)):
            if np.isnan(x[i, part][0]):
                continue
            # turned: how far the nose points to the left in this band
            if turned > YAW_LIMIT:
                label = 1
            elif turned < 5:
                label = 0
            else:
                continue
            rows.append(x[i, part])
            labels.append(label)
            angles.append(turned)
    return np.array(rows, np.float32), np.array(labels), np.array(angles)


def pitch_set(jobs, x, idx, sign):
    rows, labels, angles = [], [], []
    for i in idx:
        p = sign * jobs[i].face.pitch
        if np.isnan(x[i, 2 * HOG]):
            continue
        if p > PITCH_LIMIT:
            label = 1
        elif p < 5:
            label = 0
        else:
            continue
        rows.append(x[i, 2 * HOG:])
        labels.append(label)
        angles.append(p)
    return np.array(rows, np.float32), np.array(labels), np.array(angles)


def answers(texts, x):
    """The library's three answers per row (label predictions of the machines)."""
    out = {}
    upper, mirrored, central = x[:, :HOG], x[:, HOG:2 * HOG], x[:, 2 * HOG:]
    ok_upper = ~np.isnan(upper[:, 0])
    ok_central = ~np.isnan(central[:, 0])
    side = np.full(len(x), -1)
    side_m = np.full(len(x), -1)
    side[ok_upper] = linear_svm.predict(texts["side"], upper[ok_upper])[0]
    side_m[ok_upper] = linear_svm.predict(texts["side"], mirrored[ok_upper])[0]
    out["yaw_a"] = side == 1
    out["yaw_b"] = (side == 0) & (side_m == 1)
    a = np.full(len(x), -1)
    b = np.full(len(x), -1)
    a[ok_central] = linear_svm.predict(texts["pitch_a"], central[ok_central])[0]
    b[ok_central] = linear_svm.predict(texts["pitch_b"], central[ok_central])[0]
    out["pitch_a"] = (a != b) & (a == 1)
    out["pitch_b"] = (a != b) & (b == 1)
    return out


def figures(jobs, x, texts, idx):
    sel = np.array(idx)
    ans = answers(texts, x[sel])
    yaw = np.array([yaw_of(jobs[i]) for i in sel])
    pitch = np.array([jobs[i].face.pitch for i in sel])
    anyyaw = ans["yaw_a"] | ans["yaw_b"]
    anypitch = ans["pitch_a"] | ans["pitch_b"]
    f = {}

    def rate(mask, hit):
        return (int(mask.sum()), float(hit[mask].mean()) if mask.any() else float("nan"))

    f["yaw frontal (|yaw| <= 3): no yaw bit"] = rate(np.abs(yaw) <= 3, ~anyyaw)
    f["nose left (yaw <= -13): YAW_A"] = rate(yaw <= -13, ans["yaw_a"])
    f["nose right (yaw >= 13): YAW_B"] = rate(yaw >= 13, ans["yaw_b"])
    f["pitch frontal (|pitch| <= 3): no pitch bit"] = rate(np.abs(pitch) <= 3, ~anypitch)
    f["chin raised (pitch >= 13): PITCH_A"] = rate(pitch >= 13, ans["pitch_a"])
    f["chin lowered (pitch <= -13): PITCH_B"] = rate(pitch <= -13, ans["pitch_b"])
    return f, ans


def main(log=print):
    faces, offset = select_faces(log)
    jobs, x = build(faces, log)
    split = np.array([j.face.split for j in jobs])
    good = np.array([good_frontal(j.face) for j in jobs])
    out = np.array([held_out(j.face) for j in jobs])
    tag = np.array([j.tag for j in jobs])
    train = np.flatnonzero((split == "train") & ~out)
    # the bias is set on validation faces seen through both boxes the analysis may use
    val = np.flatnonzero((split == "val") & ~out & np.isin(tag, ("plain", "eyes")))
    test = np.flatnonzero((split == "test") & ~out & (tag == "plain"))
    test_eyes = np.flatnonzero((split == "test") & ~out & (tag == "eyes"))

    texts, params = {}, {}
    xs, ys, _ = side_set(jobs, x, train)
    vx, vy, va = side_set(jobs, x, val)
    w, b, c = linear_svm.fit_binary(xs, ys, vx, vy, log, "side", SEED, frontal=np.abs(va) <= 3,
                                     choose="recall")
    texts["side"] = linear_svm.binary_text(w, b, c=c)
    params["side"] = (len(ys), int(ys.sum()), c)
    for name, sign in (("pitch_a", 1), ("pitch_b", -1)):
        xs, ys, _ = pitch_set(jobs, x, train, sign)
        vx, vy, va = pitch_set(jobs, x, val, sign)
        w, b, c = linear_svm.fit_binary(xs, ys, vx, vy, log, name, SEED, max_false=0.005,
                                         frontal=np.abs(va) <= 3, choose="recall")
        texts[name] = linear_svm.binary_text(w, b, c=c)
        params[name] = (len(ys), int(ys.sum()), c)

    val_fig, _ = figures(jobs, x, texts, val[tag[val] == "plain"])
    test_fig, _ = figures(jobs, x, texts, test)
    eyes_fig, _ = figures(jobs, x, texts, test_eyes)
    good_figs = {}
    for box in ("plain", "eyes"):
        good_idx = np.flatnonzero(good & (tag == box))
        good_ans = answers(texts, x[good_idx])
        flagged = {k: float(np.mean(v)) for k, v in good_ans.items()}
        any_bit = float(np.mean(np.any(np.array(list(good_ans.values())), axis=0)))
        good_figs[box] = (len(good_idx), flagged, any_bit)
        for k, i in enumerate(good_idx):
            bits = [n for n, v in good_ans.items() if v[k]]
            if bits:
                log(f"good frontal ({box} box) flagged {bits}: {jobs[i].face.key} yaw {jobs[i].face.yaw:+.1f} "
                    f"pitch {jobs[i].face.pitch:+.1f}")
    per_set = {}
    ds = np.array([j.face.dataset for j in jobs])
    for d in sorted(set(ds[test])):
        per_set[d], _ = figures(jobs, x, texts, [i for i in test if ds[i] == d])

    diffs = check_report.write_models(texts, MODELS, x[test][:, :HOG], {"pitch_a": x[test][:, 2 * HOG:],
                                                                       "pitch_b": x[test][:, 2 * HOG:]})
    counts = check_report.count_table(jobs, train, val, test)
    lines = [f"Trained at {check_report.commit_id()}. Three linear C-SVC machines on the 756 HOG values of the "
             "64 × 32 upper band (side; its mirror image tests the other side) and of the 32 × 64 central band "
             "(pitch A: chin raised, pitch B: chin lowered), cut by the library (`vela_features pose`) from the "
             "cascade's face box (the given-eyes box where the cascade misses the face) and from the box the "
             "analysis builds from given eyes.", "",
             f"Labels: dlib teacher yaw and pitch (pitch moved by {-offset:+.2f}° so that FRL's neutral frontal "
             "portraits sit at 0). Training rows: side "
             f"{params['side'][0]} bands ({params['side'][1]} turned), pitch A {params['pitch_a'][0]} "
             f"({params['pitch_a'][1]} raised), pitch B {params['pitch_b'][0]} ({params['pitch_b'][1]} lowered); "
             "training faces also mirrored and with the given-eyes box each; the bias of each machine is moved so "
             "that at most 2 % (side) or 0.5 % (pitch) of the frontal validation faces (|angle| ≤ 3°) answer 1, "
             f"and C (0.003, 0.01, 0.03) is the one with the best validation recall at that bias: side "
             f"{params['side'][2]}, pitch A {params['pitch_a'][2]}, pitch B {params['pitch_b'][2]}.", "",
             "Test split (person-disjoint where identities exist), on the cascade's box and on the given-eyes box; "
             "last column: the validation split on the cascade's box (the split the biases are set on):",
             "", "| measure (target ≥ 95 %) | faces | cascade box | faces | given-eyes box | validation faces | "
             "validation |", "|---|---|---|---|---|---|---|"]
    for k, (n, v) in test_fig.items():
        ne, ve = eyes_fig[k]
        nv, vv = val_fig[k]
        lines.append(f"| {k} | {n} | {v:.1%} | {ne} | {ve:.1%} | {nv} | {vv:.1%} |")
    lines.append("")
    for box, label in (("plain", "cascade box"), ("eyes", "given-eyes box")):
        n, flagged, any_bit = good_figs[box]
        lines.append(f"Good frontal photographs (FRL neutral, {n} portraits, never trained on), {label}: "
                     + ", ".join(f"{k.upper()} {v:.1%}" for k, v in flagged.items())
                     + f"; any pose bit {any_bit:.1%} (target ≤ 5 %).")
        lines.append("")
    lines += ["Per data set (test split, cascade box):", "",
              "| data set | frontal yaw kept | YAW_A at ≤ −13° | YAW_B at ≥ 13° | frontal pitch kept | PITCH_A at ≥ 13° | PITCH_B at ≤ −13° |",
              "|---|---|---|---|---|---|---|"]
    for d, f in per_set.items():
        lines.append(f"| {d} | " + " | ".join(f"{v:.0%} ({n})" if n else "—" for n, v in f.values()) + " |")
    lines += ["", counts, "", f"Round trip through the library's loaders: {diffs}."]
    check_report.card(NAME, "\n".join(lines))
    log("; ".join(f"{k}: {v[1]:.3f} of {v[0]}" for k, v in test_fig.items()))
    log("eyes box: " + "; ".join(f"{k}: {v[1]:.3f} of {v[0]}" for k, v in eyes_fig.items()))
    log(f"good frontal: {good_figs}")
    return test_fig
