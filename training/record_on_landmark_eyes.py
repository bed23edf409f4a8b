#!/usr/bin/python3
"""Do the record's checks read better when the analysis runs on the landmarks' eyes?

Runs the library's analysis (the Python package over libvela.so) on each face twice: as the
measured layer runs it (face and eyes located by the analysis itself), and with the eyes the
68-point landmarks place (`measure`'s eyeA and eyeB) given as the caller's eyes. It then counts,
for the findings that have a truth on these faces, how often each run flags them:
- the neutral frontal FRL portraits (neutral, eyes open, no glasses, frontal), every split:
  every finding is a false alarm;
- test faces with glasses or sunglasses (300-W marked glasses, CMU and the selfie set's
  sunglasses): `glasses` found;
- CMU test faces turned left, right or up (found) and straight (false alarms): the pose bits.
Faces where either run finds no face, or the landmarks are not measured, are counted apart.

    /usr/bin/python3 training/record_on_landmark_eyes.py [--library build/libvela.so]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from vela_train import catalogue_io  # noqa: E402
from frontal_alarms import FINDINGS, library_package, portraits  # noqa: E402


def wearing_glasses():
    return [r for r in catalogue_io.catalogue()
            if r["kind"] == "face" and r["split"] == "test" and r["glasses"] not in ("", "0")]


def cmu_poses():
    return [r for r in catalogue_io.catalogue()
            if r["kind"] == "face" and r["split"] == "test" and r["dataset"] == "cmu_faces_pose_sunglasses"
            and r["pose"] in ("left", "right", "up", "straight")]


def both_runs(vela, rows):
    """(row, record on the analysis' own eyes, record on the landmarks' eyes) for each face both
    runs analyse; and how many were left out."""
    out, left_out = [], 0
    for r in rows:
        try:
            m = vela.measure(r["path"])
            if m["record"] is None or m["landmarks"] is None:
                left_out += 1
                continue
            out.append((r, m["record"], vela.analyse(r["path"], eyes=(m["eyeA"], m["eyeB"]))))
        except vela.VelaError:
            left_out += 1
    return out, left_out


def share(runs, flagged, which):
    k = sum(1 for run in runs if flagged(run[which]))
    return f"{k} of {len(runs)} ({k / max(len(runs), 1):.1%})"


def main():
    vela = library_package()

    lines = ["| faces | finding | the analysis' own eyes | the landmarks' eyes |", "|---|---|---|---|"]
    frl, frl_out = both_runs(vela, portraits())
    for name, flagged in FINDINGS:
        lines.append(f"| FRL neutral ({len(frl)}; false alarms) | {name} | {share(frl, flagged, 1)} | {share(frl, flagged, 2)} |")
    any_flag = lambda rec: any(f(rec) for _, f in FINDINGS)  # noqa: E731
    lines.append(f"| FRL neutral | any of these | {share(frl, any_flag, 1)} | {share(frl, any_flag, 2)} |")
    glasses, glasses_out = both_runs(vela, wearing_glasses())
    wearing = lambda rec: rec["glasses"] != 0  # noqa: E731
    lines.append(f"| glasses or sunglasses, test ({len(glasses)}; found) | glasses: class > 0 | "
                 f"{share(glasses, wearing, 1)} | {share(glasses, wearing, 2)} |")
    poses, poses_out = both_runs(vela, cmu_poses())
    turned = [p for p in poses if p[0]["pose"] != "straight"]
    straight = [p for p in poses if p[0]["pose"] == "straight"]
    posed = lambda rec: not rec["poseFrontal"]  # noqa: E731
    lines.append(f"| CMU turned or raised, test ({len(turned)}; found) | head pose: any pose bit | "
                 f"{share(turned, posed, 1)} | {share(turned, posed, 2)} |")
    lines.append(f"| CMU straight, test ({len(straight)}; false alarms) | head pose: any pose bit | "
                 f"{share(straight, posed, 1)} | {share(straight, posed, 2)} |")
    lines.append("")
    lines.append(f"Left out (no face or no landmarks in a run): FRL {frl_out}, glasses {glasses_out}, CMU {poses_out}.")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
