"""The eye-patch classifier (linear SVM on the 756 HOG values of an eye patch, vela_features
eye-patches): glasses wearers' eyes, 1 where the eyes are hidden, 0 where they show through, at
the true and at the located eye positions."""
import collections
import os

import numpy as np

from . import check_report, paths, roundtrip, svm_text
from . import face_points as fp
from .search_windows import EYE_CROP, box_cols, locate, log_to


def eye_patch_faces(faces_all, classes):
    """Glasses wearers: 1 where the eyes are hidden, 0 where they show through. `classes`: the
    glasses class (0-3, None when unknown, -1 when the labeller could not tell) of each face key,
    hand labels first."""
    out = []
    for f in faces_all:
        c = classes.get(f["key"])
        if not f["boxes"] or c == -1:
            continue
        if c is None:   # no class known: the set's own marks
            c = 3 if f["glasses"] == "3" else 1 if f["glasses"] in ("1", "2") or f["glasses_any"] == "1" else 0
        if c == 3 or f["eyes"] == "hidden":
            out.append((f, 1))
        elif c in (1, 2) and f["eyes"] != "closed":   # a closed eye behind clear lenses is neither
            out.append((f, 0))
    return out


def glasses_wearers(faces, log):
    """The trainers' faces plus every further face of the face sets whose hand label says glasses
    (the glasses contact sheets reach far more wearers than the trainers' caps), and the glasses
    class of each face key."""
    from . import catalogue_io, glasses
    labels = glasses.hand_labels()
    rows = catalogue_io.catalogue()
    # A face the labeller could not judge (not a face, too blurry) is -1: left out, not read from the set's marks.
    classes = {catalogue_io.row_key(r): -1 if labels.get(r["source"]) == "" else glasses.class_of(r, labels)
               for r in rows}
    have = {f["key"] for f in faces}
    extra = [r for r in rows if fp.usable(r) and catalogue_io.row_key(r) not in have
             and classes[catalogue_io.row_key(r)] in (1, 2, 3)]
    more = fp.attach_boxes(fp.faces(log, rows=extra), log) if extra else []
    log(f"glasses wearers beyond the trainers' faces: {len(more)} of {len(extra)} hand-labelled rows")
    return list(faces) + more, classes


def patch_rows(face, box, centre, mirrored):
    return box_cols(face, box) + [int(round(centre[0])), int(round(centre[1])), int(mirrored)]


def patch_ok(c):
    return 32 <= round(c[0]) <= EYE_CROP - 32 and 16 <= round(c[1]) <= EYE_CROP - 16


def train_eye_patch(faces, log):
    import cv2
    log = log_to(log, "eye_patch")
    wearers, classes = glasses_wearers(faces, log)
    gf = eye_patch_faces(wearers, classes)
    found = locate([f for f, _ in gf], "patch_locate", models=paths.MODELS)
    rows, meta = [], []
    for (f, label), loc in zip(gf, found):
        box = f["boxes"][0]
        truth = {0: fp.to_crop(f["left"], box, EYE_CROP), 1: fp.to_crop(f["right"], box, EYE_CROP)}
        d_crop = np.linalg.norm(truth[1] - truth[0])
        located = {0: (loc["crop_left_x"], loc["crop_left_y"]), 1: (loc["crop_right_x"], loc["crop_right_y"])}
        copies = 3 if f["split"] == "train" else 1
        for side in (0, 1):
            for c in range(copies):
                j = fp.rng("patch", f["key"], side, c).integers(-2, 3, 2) if c else np.zeros(2)
                centre = truth[side] + j
                if patch_ok(centre):
                    rows.append(patch_rows(f, box, centre, side))
                    meta.append((label, f["split"], "true", f["dataset"]))
            centre = np.array(located[side], float)
            if patch_ok(centre):
                far = np.linalg.norm(centre - truth[side]) > 0.15 * d_crop
                rows.append(patch_rows(f, box, centre, side))
                meta.append((1 if far else label, f["split"], "located", f["dataset"]))
    x = fp.run_tool("eye-patches", ["path", "scale", "x", "y", "w", "h", "cx", "cy", "mirrored"], rows, "eye_patches")
    y = np.array([m[0] for m in meta], np.int32)
    split = np.array([m[1] for m in meta])
    kind = np.array([m[2] for m in meta])
    log(f"patches: {len(y)}; train labels {dict(collections.Counter(y[split == 'train'].tolist()))}")

    def fit(c, xs, ys):
        svm = cv2.ml.SVM_create()
        svm.setType(cv2.ml.SVM_C_SVC)
        svm.setKernel(cv2.ml.SVM_LINEAR)
        svm.setC(c)
        n1, n0 = max(1, int((ys == 1).sum())), max(1, int((ys == 0).sum()))
        svm.setClassWeights(np.array([1.0, n0 / n1], np.float64))
        svm.setTermCriteria((cv2.TERM_CRITERIA_MAX_ITER + cv2.TERM_CRITERIA_EPS, 20000, 1e-6))
        svm.train(np.ascontiguousarray(xs, np.float32), cv2.ml.ROW_SAMPLE, ys.astype(np.int32))
        return svm

    def error(svm, m):
        _, p = svm.predict(np.ascontiguousarray(x[m], np.float32))
        return float(np.mean(p[:, 0].astype(int) != y[m]))

    tr, va, te = split == "train", split == "val", split == "test"
    best = None
    for c in (0.01, 0.1, 1.0):
        svm = fit(c, x[tr], y[tr])
        e = error(svm, va)
        log(f"C {c}: validation error {e:.3f}")
        if best is None or e < best[0]:
            best = (e, c)
    svm = fit(best[1], x[tr | va], y[tr | va])
    text = svm_text.to_text(svm)
    replaced = None   # the text this one replaces, on the same test patches
    old_text = check_report.current_text("eye_patch")
    if old_text is not None:
        old_labels = svm_text.decisions(svm_text.from_text(old_text), x[te])[0]
        replaced = float(np.mean(np.asarray(old_labels).astype(int) != y[te]))
    n = roundtrip.check_svm("eye_patch", text, x[te], svm_text.decisions(svm_text.from_text(text), x[te])[0])
    with open(os.path.join(paths.MODELS, "eye_patch.xml"), "w") as f:
        f.write(text)
    log(f"wrote models/eye_patch.xml ({len(text)} bytes), {n} test decisions checked through the library")
    per = {}
    for k in ("true", "located"):
        m = te & (kind == k)
        per[k] = (int(m.sum()), error(svm, m) if m.any() else float("nan"))
    _, p = svm.predict(np.ascontiguousarray(x[te], np.float32))
    p = p[:, 0].astype(int)
    return dict(error=error(svm, te), replaced=replaced, n=int(te.sum()), C=best[1], per_kind=per,
                false_hidden=float(np.mean(p[y[te] == 0] == 1)), missed_hidden=float(np.mean(p[y[te] == 1] == 0)),
                n0=int(np.sum(y[te] == 0)), n1=int(np.sum(y[te] == 1)))
