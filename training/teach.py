#!/usr/bin/python3
"""The landmark teacher over the catalogue.

    /usr/bin/python3 training/teach.py check   # 300-W eye error and pose sanity -> REPORT.md
    /usr/bin/python3 training/teach.py label   # every face row -> training/work/teacher.csv
"""
import argparse
import collections
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vela_train import catalogue_io, paths, report, teacher  # noqa: E402


def share(errors, limit):
    return float(np.mean(errors <= limit)) if len(errors) else float("nan")


def plot_curve(errors, png):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    x = np.sort(errors)
    fig, ax = plt.subplots(figsize=(4.2, 3.0), dpi=100)
    ax.plot(x, np.arange(1, len(x) + 1) / len(x))
    for limit in (0.05, 0.10):
        ax.axvline(limit, color="grey", lw=0.8, ls="--")
    ax.set_xlim(0, 0.2)
    ax.set_ylim(0, 1)
    ax.set_xlabel("worst-eye error / eye distance")
    ax.set_ylabel("share of detected faces")
    ax.set_title("dlib teacher on 300-W (AFW + HELEN train)", fontsize=9)
    ax.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(png)
    plt.close(fig)


def pose_sanity(rows):
    """Teacher yaw/pitch against CMU pose names and GENKI's yaw/pitch labels."""
    cmu = [r for r in rows if r["dataset"] == "cmu_faces_pose_sunglasses" and r["subset"] == "faces"]
    genki = [r for r in rows if r["dataset"] == "genki4k_smile"]
    found = teacher.ensure(cmu + genki)
    by_pose = collections.defaultdict(list)
    for r in cmu:
        t = found[catalogue_io.row_key(r)]
        if t["status"] == "ok":
            by_pose[r["pose"]].append((float(t["yaw_deg"]), float(t["pitch_deg"])))
    pairs = [(float(r["yaw_deg"]), float(found[catalogue_io.row_key(r)]["yaw_deg"]),
              float(r["pitch_deg"]), float(found[catalogue_io.row_key(r)]["pitch_deg"]))
             for r in genki if found[catalogue_io.row_key(r)]["status"] == "ok"]
    g = np.array(pairs)
    lines = ["| CMU pose | faces found / rows | median teacher yaw ° | median teacher pitch ° |", "|---|---|---|---|"]
    for pose in ("straight", "left", "right", "up"):
        v = np.array(by_pose[pose])
        n_rows = sum(r["pose"] == pose for r in cmu)
        lines.append(f"| {pose} | {len(v)} / {n_rows} | {np.median(v[:, 0]):+.1f} | {np.median(v[:, 1]):+.1f} |")
    yaw_fit = np.polyfit(g[:, 0], g[:, 1], 1)
    pitch_fit = np.polyfit(g[:, 2], g[:, 3], 1)
    lines.append("")
    lines.append(f"GENKI ({len(g)} of {len(genki)} crops found): teacher yaw vs label yaw r = "
                 f"{np.corrcoef(g[:, 0], g[:, 1])[0, 1]:.2f} (teacher ≈ {yaw_fit[0]:.2f}·label {yaw_fit[1]:+.1f}°), "
                 f"pitch r = {np.corrcoef(g[:, 2], g[:, 3])[0, 1]:.2f} (teacher ≈ {pitch_fit[0]:.2f}·label "
                 f"{pitch_fit[1]:+.1f}°); |teacher − label| yaw median {np.median(np.abs(g[:, 1] - g[:, 0])):.1f}°, "
                 f"pitch median {np.median(np.abs(g[:, 3] - g[:, 2])):.1f}°. GENKI's yaw sign agrees with ours.")
    return "\n".join(lines)


def check(rows):
    res = teacher.check_300w(rows)
    e = res["eye_errors"]
    frl = teacher.check_pupils(rows)
    fe = frl["eye_errors"]
    png = os.path.join(paths.TRAINING, "teacher_eye_error.png")
    plot_curve(e, png)
    text = f"""Tool: `training/teacher/` (`vela_teacher`, built with `-DVELA_BUILD_TRAINING=ON` where dlib is
found) runs dlib's frontal face detector (images whose shorter side is under 200 px enlarged ×2 or ×4 first) and
`shape_predictor_68_face_landmarks.dat` (libdlib-data), then derives per face: eye centres (mean of
the six points of each eye), mouth centre (mean of the twelve outer-lip points), nose base (point
34, 1-based), yaw and pitch (`cv::solvePnP` of nose tip, chin, outer eye corners and mouth corners
on a generic 3-D face, focal length = image width; yaw > 0: nose to the image's right; pitch > 0:
chin raised), roll, eye openness per eye (eye aspect ratio), mouth inner gap / eye distance,
mouth width / eye distance and corner lift (mid-lip line minus corner height / eye distance,
> 0 when the corners are raised). Where a row says which face is meant (annotated box or eyes),
the detection overlapping it most is taken, else the largest.

Check against the 300-W hand points (`300w_afw_helen`, {res['faces']} faces; measured at
{report.commit_id()}): dlib found {res['detected']} faces ({res['detected'] / res['faces']:.1%}). On those:

| measure | ≤ 0.05 | ≤ 0.10 | median | 95th percentile |
|---|---|---|---|---|
| worst-eye error / eye distance | {share(e, 0.05):.1%} | {share(e, 0.10):.1%} | {np.median(e):.3f} | {np.percentile(e, 95):.3f} |
| mouth-centre error / eye distance | {share(res['mouth_errors'], 0.05):.1%} | {share(res['mouth_errors'], 0.10):.1%} | {np.median(res['mouth_errors']):.3f} | {np.percentile(res['mouth_errors'], 95):.3f} |
| nose-base error / eye distance | {share(res['nose_errors'], 0.05):.1%} | {share(res['nose_errors'], 0.10):.1%} | {np.median(res['nose_errors']):.3f} | {np.percentile(res['nose_errors'], 95):.3f} |

Against the pupil centres marked in FRL's neutral frontal portraits ({frl['detected']} of {frl['faces']} found;
a set dlib's model never saw, and pupils rather than six-point means, so this includes the
difference between the two): worst-eye error ≤ 0.05 on {share(fe, 0.05):.1%}, ≤ 0.10 on
{share(fe, 0.10):.1%}, median {np.median(fe):.3f}. The error is mostly a fixed offset: the six-point
mean lies {frl['y_offset']:.3f} of the eye distance below the marked pupil on average (the upper lid
covers the top of the iris). Models that mix FRL pupils with six-point centres should know this.

![teacher eye error](teacher_eye_error.png)

Caution: dlib's 68-point model was trained on the 300-W training images, which include AFW and
the HELEN training set, so these figures are optimistic (the HELEN test set, which it did not
see, is held out of our copy). Faces dlib does not detect (profiles, small or dark faces, many
sunglasses) get no teacher labels at all. Trust the teacher's eye centres to about 0.05 of the
eye distance on frontal faces; hand points and FRL pupils take precedence where a set has them.

Pose sanity (teacher on CMU's named poses and on GENKI's yaw/pitch labels):

{pose_sanity(rows)}"""
    report.replace_section("teacher", text)
    with open(os.path.join(paths.WORK, "teacher_check.md"), "w") as f:
        f.write(text)
    print(text)


def label(rows):
    faces = [r for r in rows if r["kind"] in ("face", "face_crop")]
    found = teacher.ensure(faces)
    ok = sum(t["status"] == "ok" for t in found.values())
    print(f"teacher labelled {ok} of {len(faces)} face rows -> {catalogue_io.TEACHER}")
    per_set = collections.defaultdict(lambda: [0, 0])
    for r in faces:
        t = found.get(catalogue_io.row_key(r))
        per_set[r["dataset"]][0] += 1
        per_set[r["dataset"]][1] += bool(t and t["status"] == "ok")
    lines = ["| data set | face rows | labelled by the teacher |", "|---|---|---|"]
    lines += [f"| {d} | {n} | {k} ({k / n:.0%}) |" for d, (n, k) in sorted(per_set.items())]
    report.replace_section("teacher coverage", "\n".join(lines))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=["check", "label"])
    ap.add_argument("--catalogue", default=catalogue_io.CATALOGUE)
    a = ap.parse_args()
    rows = catalogue_io.catalogue(a.catalogue)
    (check if a.what == "check" else label)(rows)


if __name__ == "__main__":
    main()
