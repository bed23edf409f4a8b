"""The eye and mouth search models, trained one module each: eye-window network (885-5-1,
eye_window), mid-face network (708-2-1, mid_face), mouth-window network (885-4-1,
mouth_window), mouth-state networks 1-3 (885-1 each, mouth_state) and the eye-patch classifier
(linear SVM on 756 HOG values, eye_patch). This module trains the named ones, then measures the
library's own search on test faces with the texts in models/ and writes their one card.

Every sample is what the library's search looks at: windows of the 269 (eyes) and 216
(mid-face) resamplings of a face box the library's own detector produced, and of the mouth
patch the library cuts below the eyes, described by the library's own code (vela_features);
search_windows holds what the window networks share.
"""
import collections
import os
import time

import numpy as np

from . import face_points as fp
from . import paths, report
from .eye_patch import train_eye_patch
from .eye_window import EYE_NEAR, EYE_R, train_eye_window
from .mid_face import MID_R, train_mid_face
from .mouth_state import STATE_SOURCES, train_mouth_states
from .mouth_window import MOUTH_R, train_mouth_window
from .sampling import CANDIDATE_ON_FACE, on_face
from .search_windows import errors_of, good_frontal, locate, log_to, share


MODEL_NAMES = ["eye_window", "mid_face", "mouth_window", "mouth_state_1", "mouth_state_2", "mouth_state_3",
               "eye_patch"]


def mid_errors(faces, found):
    """The mid-face point's distance from the nose base, over the true eye distance (NaN where the
    face has no nose point)."""
    return np.array([np.hypot(r["mid_x"] - f["nose"][0], r["mid_y"] - f["nose"][1])
                     / np.linalg.norm(f["right"] - f["left"]) if f["nose"] is not None else np.nan
                     for f, r in zip(faces, found)])


def teacher_errors(faces):
    """dlib's worst-eye, mouth and nose-base errors over the true eye distance (a face dlib does not
    find: infinite; a found face without a true point: NaN), and which faces it does not find."""
    eye, mouth, nose, missing = [], [], [], []
    for f in faces:
        t = f["teacher"]
        missing.append(t is None)
        d = np.linalg.norm(f["right"] - f["left"])
        if t is None:
            eye.append(np.inf)
            mouth.append(np.inf)
            nose.append(np.inf)
            continue
        eye.append(max(np.linalg.norm(t["left"] - f["left"]), np.linalg.norm(t["right"] - f["right"])) / d)
        mouth.append(np.linalg.norm(t["mouth"] - f["mouth"]) / d if f["mouth"] is not None else np.nan)
        nose.append(np.linalg.norm(t["nose"] - f["nose"]) / d if f["nose"] is not None else np.nan)
    return np.array(eye), np.array(mouth), np.array(nose), np.array(missing)


def selected_boxes(faces, log):
    """The analysis' own choice of face (detectAndSelectFace) where it is on the annotated face;
    None for every face while the library has no face verifier, so the figures fall back to the
    detector's candidate on the face."""
    verifier = os.path.join(paths.MODELS, "face_verifier.xml")
    if not os.path.exists(verifier):
        log("no face verifier in models/: the box is the cascade candidate on the face")
        return [None] * len(faces)
    out = fp.run_tool("chosen-face", ["path", "scale"], [[f["path"], f"{f['scale']:.6f}"] for f in faces], "test_select",
                      depends=[verifier])
    return [r[1:5].astype(int) if r[0] > 0 and on_face(r[1:5], f["left"], f["right"], CANDIDATE_ON_FACE) else None
            for f, r in zip(faces, out)]


def evaluate(faces, log):
    log = log_to(log, "figures")
    test = [f for f in faces if f["split"] == "test" and f["boxes"]]
    chosen = selected_boxes(test, log)
    missed = collections.Counter()
    if any(b is not None for b in chosen):
        missed = collections.Counter(f["dataset"] for f, b in zip(test, chosen) if b is None)
        log(f"faces the analysis would not choose: {dict(missed)}")
        test = [f for f, b in zip(test, chosen) if b is not None]
        chosen = [b for b in chosen if b is not None]
    else:
        chosen = None
    # The texts in models/ (the ones the tools embed) name the run, so new texts are never measured with old rows.
    found = locate(test, "test_locate", models=paths.MODELS, boxes=chosen)
    eye, mouth = errors_of(test, found)
    mid = mid_errors(test, found)
    t_eye, t_mouth, t_mid, t_missing = teacher_errors(test)
    nf = np.array([(int(r["flagsC"]) & 0x100) != 0 for r in found])
    mouth_nf = np.array([(int(r["mouth_flagsC"]) & 0x100) != 0 for r in found])
    frontal = np.array([good_frontal(f) for f in test])
    groups = collections.OrderedDict()
    hand = np.array([f["eyes_from"] in ("pts68", "frl_pupils") for f in test])
    hand_mouth = np.array([f["mouth_from"] == "pts68" for f in test])
    groups["annotated eyes (300-W points, FRL pupils)"] = hand
    for d in ("300w_afw_helen", "frl_london_set"):
        groups[f"  {d}"] = hand & np.array([f["dataset"] == d for f in test])
    groups["teacher eyes (LFW, Caltech, Yale, ORL, CMU, CEW/UTK, GENKI)"] = ~hand & np.array(
        [f["dataset"] != "selfies_sunglasses" for f in test])
    rows = []
    for name, m in groups.items():
        mm = m & hand_mouth if "annotated" in name or name.strip() == "300w_afw_helen" else m
        rows.append(dict(name=name, n=int(m.sum()),
                         eye=[share(eye[m], l) for l in (0.05, 0.10, 0.25)],
                         mouth=share(mouth[mm], 0.15), n_mouth=int(np.sum(~np.isnan(mouth[mm]))),
                         mid=share(mid[mm], 0.15), t_mid=share(t_mid[mm], 0.15),
                         t_eye=[share(t_eye[m], l) for l in (0.05, 0.10, 0.25)],
                         t_mouth=share(t_mouth[mm], 0.15), t_missing=float(np.mean(t_missing[m])) if m.any() else 0))
    fr = frontal
    per_set_nf = {}
    for d in sorted(set(f["dataset"] for f in test)):
        m = fr & np.array([f["dataset"] == d for f in test])
        if m.any():
            per_set_nf[d] = (int(m.sum()), float(np.mean(nf[m])), float(np.mean(mouth_nf[m])), float(np.mean(t_missing[m])))
    res = dict(rows=rows, not_chosen=dict(missed), boxes="analysis" if chosen is not None else "cascade",
               frontal_n=int(fr.sum()), frontal_nf=float(np.mean(nf[fr])),
               frontal_mouth_nf=float(np.mean(mouth_nf[fr])), frontal_either=float(np.mean((nf | mouth_nf)[fr])),
               frontal_teacher_missing=float(np.mean(t_missing[fr])), per_set_nf=per_set_nf,
               eye=eye, mouth=mouth, hand=hand, t_eye=t_eye)
    log(f"annotated eyes: worst-eye <= 0.05 {rows[0]['eye'][0]:.3f}, <= 0.10 {rows[0]['eye'][1]:.3f}; "
        f"mouth <= 0.15 {rows[0]['mouth']:.3f}; frontal FC_FEATURE_NOT_FOUND (eyes) {res['frontal_nf']:.3f}")
    return res


def plot_errors(res, png):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(4.6, 3.0), dpi=100)
    for v, label in ((res["eye"][res["hand"]], "vela verify"), (res["t_eye"][res["hand"]], "dlib 68 points")):
        v = np.sort(v[np.isfinite(v)])
        ax.plot(v, np.arange(1, len(v) + 1) / res["hand"].sum(), label=label)
    for limit in (0.05, 0.10):
        ax.axvline(limit, color="grey", lw=0.8, ls="--")
    ax.set_xlim(0, 0.3)
    ax.set_ylim(0, 1)
    ax.set_xlabel("worst-eye error / eye distance")
    ax.set_ylabel("share of annotated test faces")
    ax.legend(fontsize=7)
    ax.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(png)
    plt.close(fig)


def pct(v):
    return "—" if v is None or (isinstance(v, float) and np.isnan(v)) else f"{100 * v:.1f} %"


def box_sentence(res):
    if res.get("boxes") != "analysis":
        return "The figures use the cascade candidate on the face (no face verifier was built in)."
    n = sum(res["not_chosen"].values())
    per = ", ".join(f"{d} {k}" for d, k in sorted(res["not_chosen"].items())) or "none"
    return (f"The figures use the face the analysis itself chooses (`detectAndSelectFace`: cascades and face "
            f"verifier) where it lies on the annotated face; {n} test faces where it chose none or another face "
            f"are left out ({per}).")


def card(metrics, res, counts, commit):
    ew, mf, mw, st, ep = (metrics.get(k) for k in ("eye_window", "mid_face", "mouth_window", "mouth_state", "eye_patch"))
    L = [f"Trained at {commit}. Data: {counts}. Splits person-disjoint where identities exist (photo-disjoint",
         "for 300-W, GENKI, CEW/UTK, selfies). Training windows come from the library's own cascade candidates",
         f"on the face (both eyes inside, plausible size) on images whose shorter side is enlarged to {fp.SHORT_SIDE} px.",
         box_sentence(res),
         "Every figure below comes from `CEyeVerifier::verify` and `locateMouth` run by",
         "`vela_features locate` on test faces no model saw, with the texts in `models/`.", "",
         "| test faces | n | worst eye ≤ 0.05 | ≤ 0.10 | ≤ 0.25 | mouth ≤ 0.15 | mid-face ≤ 0.15 | dlib eye ≤ 0.05 | dlib ≤ 0.10 | dlib ≤ 0.25 | dlib mouth ≤ 0.15 | dlib mid-face ≤ 0.15 | dlib no face |",
         "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in res["rows"]:
        L.append(f"| {r['name'].strip()} | {r['n']} | {pct(r['eye'][0])} | {pct(r['eye'][1])} | {pct(r['eye'][2])} | "
                 f"{pct(r['mouth'])} | {pct(r['mid'])} | {pct(r['t_eye'][0])} | {pct(r['t_eye'][1])} | "
                 f"{pct(r['t_eye'][2])} | {pct(r['t_mouth'])} | {pct(r['t_mid'])} | {pct(r['t_missing'])} |")
    a = res["rows"][0]
    L += ["", f"Against the targets on the annotated faces: worst eye ≤ 0.10 on **{pct(a['eye'][1])}** (target ≥ 95 %), "
          f"≤ 0.05 on **{pct(a['eye'][0])}** (target ≥ 80 %): both missed; mouth ≤ 0.15 on **{pct(a['mouth'])}** "
          f"(target ≥ 90 %); the mid-face point within 0.15 of the nose base on **{pct(a['mid'])}** "
          "(target ≥ 90 %). The eye network ranks windows well (the accepted areas sit on the eyes) but the "
          "accepted areas are wide, and the point the search takes from them (the deepest, weighted by the "
          "prior) drifts towards the eye corners; dlib's regression is far more precise."
          if a["eye"][1] < 0.95 or a["eye"][0] < 0.80 else "Eye targets reached on the annotated faces."]
    L += ["", "Errors are divided by the true eye distance. Mouth and nose-base truth: 300-W points (annotated",
          "rows), else the teacher. dlib's figures are its 68-point model on the same images (a face dlib does not find",
          "counts as a miss); dlib was trained on 300-W's AFW and HELEN training images, which include our",
          "300-W test split, so its 300-W figures are optimistic. Teacher-labelled rows measure agreement with",
          "dlib, not accuracy.", "",
          f"Good frontal test faces (teacher yaw ≤ 10°, eyes open, no glasses): {res['frontal_n']}. "
          f"**`FC_FEATURE_NOT_FOUND` from the eye search: {pct(res['frontal_nf'])}**, from the mouth search: "
          f"{pct(res['frontal_mouth_nf'])}, either: {pct(res['frontal_either'])} (target ≤ 5 %). dlib finds no face "
          f"on {pct(res['frontal_teacher_missing'])} of them.", "",
          "| data set (good frontal) | n | eyes not found | mouth not found | dlib no face |", "|---|---|---|---|---|"]
    for d, (n, a, b, c) in res["per_set_nf"].items():
        L.append(f"| {d} | {n} | {pct(a)} | {pct(b)} | {pct(c)} |")
    L += ["", "![worst-eye error](eyes_mouth_errors.png)", "", "Models:", ""]
    if ew:
        L.append(f"- `eye_window` (885-5-1): {ew['windows']} windows of {ew['faces']} faces, positives within "
                 f"{EYE_R[0]:g} px of the eye centre (269 crop), negatives from {EYE_R[1]:g} px, {ew['mined']} mined, "
                 f"{ew.get('near', 0)} more in the second round drawn evenly in radius up to {EYE_NEAR[1]:g} px "
                 f"(a dense rim around the positive disc); "
                 f"output bias moved by {ew['shift']:+.1f}, the smallest move at which at most 5 % of good frontal "
                 f"validation faces are reported not found (a larger move widens the accepted areas and "
                 f"blurs the position). "
                 f"Test windows: positives kept {pct(ew['kept'])}, negatives rejected {pct(ew['rejected'])} "
                 f"(near ones {pct(ew['rejected_near'])}). Round trip max |Δ| {ew['roundtrip']:.1e}.")
    if mf:
        L.append(f"- `mid_face` (708-2-1): nose base (point 34); {mf['windows']} windows of {mf['faces']} faces, "
                 f"radii {MID_R[0]:g}/{MID_R[1]:g} px (216 crop), {mf['mined']} mined. Test windows: kept "
                 f"{pct(mf['kept'])}, rejected {pct(mf['rejected'])}. Round trip max |Δ| {mf['roundtrip']:.1e}.")
    if mw:
        L.append(f"- `mouth_window` (885-4-1): {mw['windows']} windows of {mw['faces']} faces (eyes jittered by 3 % of "
                 f"their distance), radii {MOUTH_R[0]:g}/{MOUTH_R[1]:g} px (mouth patch), {mw['mined']} mined. Test "
                 f"windows: kept {pct(mw['kept'])}, rejected {pct(mw['rejected'])}. Round trip max |Δ| {mw['roundtrip']:.1e}.")
    if st:
        cm = st["confusion"]
        L.append(f"- `mouth_state_1..3` (885-1 each: the three rows of one multinomial logistic regression on "
                 f"standardised rows, C {st.get('C', 0):g}) on the window at the true mouth: "
                 f"3-class test accuracy **{pct(st['accuracy'])}** (target ≥ 90 %) of {st['n']}; neutral faces "
                 f"flagged not-first **{pct(st['neutral_not_first'])}** (target ≤ 5 %) of {st['n_neutral']}, with "
                 f"the neutral response raised by {st.get('shift', 0.0):+.1f} (C and raise chosen on validation "
                 f"mouths: per C the smallest raise flagging at most 5 % of the neutral ones, then the C with the "
                 f"best 3-class accuracy there; validation accuracy {pct(st.get('val_accuracy', 0))}). "
                 f"Confusion (rows truth 1/2/3, columns answer): {cm.tolist()}. By label source (accuracy, "
                 f"neutral flagged): " + ", ".join(f"{STATE_SOURCES[k]} {pct(a)} / {pct(nf)} of {n}"
                                                   for k, (n, a, nf) in st["by_source"].items())
                 + (f"; the networks this run replaced, on the same test windows: {pct(st['replaced'][0])} / "
                    f"{pct(st['replaced'][1])}" if st.get("replaced") else "") + ". Per set: "
                 + ", ".join(f"{d} {pct(a)} of {n}" for d, (n, a) in st["per_set"].items()) + ".")
    if ep:
        L.append(f"- `eye_patch` (linear SVM, 756 HOG values, C {ep['C']}): glasses wearers' eye patches at true "
                 f"and located eyes; test error **{pct(ep['error'])}** (target ≤ 5 %) of {ep['n']} "
                 f"(true positions {pct(ep['per_kind']['true'][1])}, located {pct(ep['per_kind']['located'][1])}); "
                 f"visible eyes called hidden {pct(ep['false_hidden'])} of {ep['n0']}, hidden eyes missed "
                 f"{pct(ep['missed_hidden'])} of {ep['n1']}"
                 + (f"; the text it replaced: {pct(ep['replaced'])} on the same patches" if ep.get("replaced") is not None
                    else "") + ". Wearers: glasses hand labels first (contact sheets: all LFW, GENKI and CEW/UTK "
                 "faces and the sunglasses selfies so labelled; faces the labeller could not judge are left "
                 "out), else the sets' own marks; closed eyes behind clear lenses are left out "
                 "(neither a visible nor a hidden eye).")
    return "\n".join(L)


def main(names=None, log=print):
    start = time.time()
    names = names or MODEL_NAMES
    faces = fp.attach_boxes(fp.faces(log), log)
    counts = ", ".join(f"{d} {n}" for d, n in sorted(collections.Counter(
        f["dataset"] for f in faces if f["boxes"]).items()))
    metrics = {}
    if "eye_window" in names:
        metrics["eye_window"] = train_eye_window(faces, log)
    if "mid_face" in names:
        metrics["mid_face"] = train_mid_face(faces, log)
    if "mouth_window" in names:
        metrics["mouth_window"] = train_mouth_window(faces, log)
    if any(n.startswith("mouth_state") for n in names):
        metrics["mouth_state"] = train_mouth_states(faces, log)
    if "eye_patch" in names:
        metrics["eye_patch"] = train_eye_patch(faces, log)
    saved = os.path.join(fp.OUT, "metrics.npy")
    if os.path.exists(saved):
        old = np.load(saved, allow_pickle=True).item()
        metrics = {**old, **metrics}
    np.save(saved, metrics, allow_pickle=True)
    log(f"models trained in {time.time() - start:.0f} s")
    return faces, metrics, counts


NAME = "eyes_mouth"   # the trainer name: every model above, then the figures


def rebuild_library(log):
    """The tools embed the model texts at build time: rebuild them so the figures use the new texts."""
    import subprocess
    subprocess.run(["cmake", "--build", paths.BUILD, "-j2"], check=True, stdout=subprocess.DEVNULL)
    log("tools rebuilt with the new model texts")


def run(names=None, log=print):
    faces, metrics, counts = main(names, log)
    rebuild_library(log)
    res = evaluate(faces, log)
    plot_errors(res, os.path.join(paths.TRAINING, "eyes_mouth_errors.png"))
    report.replace_section(NAME, card(metrics, res, counts, report.commit_id()))
    return metrics, res
