#!/usr/bin/python3
"""False alarms of the learned checks on good frontal photographs, through the whole analysis.

Runs the library's analysis (the Python package over libvela.so, eyes given as FRL's marked
pupils) on every neutral frontal FRL portrait — neutral, eyes open, no glasses, frontal — and
writes the share of portraits each finding flags into the "frontal alarms" block of REPORT.md.
The trainers measure the same on their own feature rows; this is the library end to end.

    /usr/bin/python3 training/frontal_alarms.py [--library build/libvela.so]
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from vela_train import catalogue_io, paths, report  # noqa: E402

# The texture requirement of the vela tool: a score below this fails it.
TEXTURE_PASS = 0.5

FINDINGS = [
    ("head pose: any pose bit", lambda r: not r["poseFrontal"]),
    ("glasses: class > 0", lambda r: r["glasses"] != 0),
    ("eye state A: 0 or 2", lambda r: r["eyeStateA0"] or r["eyeStateA2"]),
    ("eye state B: 0 or 2", lambda r: r["eyeStateB0"] or r["eyeStateB2"]),
    ("gaze side bit", lambda r: r["eyeSideTrained"] or r["eyeSideMirrored"]),
    ("red pupil", lambda r: r["redPupil"]),
    ("mouth patch", lambda r: r["mouthPatchFlagged"]),
    ("mouth state: neutral not first", lambda r: r["mouthStateNotFirst"]),
    (f"texture score < {TEXTURE_PASS}", lambda r: r["textureScore"] < TEXTURE_PASS),
]


def portraits():
    rows = [r for r in catalogue_io.catalogue()
            if r["dataset"] == "frl_london_set" and r["subset"] == "neutral_front" and r["kind"] == "face"]
    return sorted(rows, key=lambda r: r["source"])


def library_package():
    """The Python package over the library the command line names (--library, default the
    build's libvela.so)."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--library", default=os.path.join(paths.REPO, "build", "libvela.so"))
    a = ap.parse_args()
    os.environ.setdefault("VELA_LIBRARY", a.library)
    sys.path.insert(0, os.path.join(paths.REPO, "python"))
    import vela
    return vela


def main():
    vela = library_package()

    rows = portraits()
    records, failed = [], 0
    for r in rows:
        eyes = ((float(r["eye_left_x"]), float(r["eye_left_y"])), (float(r["eye_right_x"]), float(r["eye_right_y"])))
        try:
            records.append((r, vela.analyse(r["path"], eyes=eyes)))
        except vela.VelaError:
            failed += 1
    n = len(records)
    texture_unseen = [rec for r, rec in records if r["split"] != "train"]
    lines = [f"Measured at {report.commit_id()} with `training/frontal_alarms.py`: the library's whole analysis "
             f"(eyes given as the marked pupils, the mouth located by the library) on the {len(rows)} neutral frontal FRL portraits "
             f"({n} analysed, {failed} failed). Target ≤ 5 % for every finding.", "",
             "| finding | portraits flagged | share |", "|---|---|---|"]
    for name, flagged in FINDINGS:
        k = sum(1 for _, rec in records if flagged(rec))
        lines.append(f"| {name} | {k} of {n} | {k / max(n, 1):.1%} |")
    k_any = sum(1 for _, rec in records if any(flagged(rec) for _, flagged in FINDINGS))
    lines.append(f"| any of these | {k_any} of {n} | {k_any / max(n, 1):.1%} |")
    low = sum(1 for rec in texture_unseen if rec["textureScore"] < TEXTURE_PASS)
    mouth_unseen = sum(1 for rec in texture_unseen if rec["mouthStateNotFirst"])
    scores = sorted(rec["textureScore"] for _, rec in records)
    lines += ["", f"Texture scores: lowest {scores[0]:.3f}, median {scores[len(scores) // 2]:.3f}; the texture "
              f"networks trained on FRL's training people, so on the {len(texture_unseen)} portraits they never saw: "
              f"{low} below {TEXTURE_PASS}. The mouth-state networks learned from FRL's training people too: on the "
              f"unseen portraits {mouth_unseen} of {len(texture_unseen)} have the neutral mouth not first. The mouth "
              "patch and the mouth state are read at the mouth the library locates (their own cards measure them "
              "at the annotated mouth)."]
    report.replace_section("frontal alarms", "\n".join(lines))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
