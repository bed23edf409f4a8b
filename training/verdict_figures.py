#!/usr/bin/python3
"""The library's verdict on compliant passport-style portraits, per group of people.

Runs `vela.verdict()` (the Python package over libvela.so: the face located by the library,
no eyes given) on the FRL London set: the neutral frontal portraits should pass, the smiling
ones should be flagged. Reports the pass rate and the false rejects per requirement and per
self-reported ethnic group, on the person-disjoint train and test splits, and the skin-colour
network's output on the neutral portraits (the smallest one per group), from which a
calibrated limit for `skin_colour.score` would be drawn on train.

    /usr/bin/python3 training/verdict_figures.py [--library build/libvela.so] [--profile TEXT]
"""
import argparse
import collections
import csv
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from vela_train import paths, splits  # noqa: E402

SET = "frl_london_set"


def portraits(data):
    info = {}
    with open(os.path.join(data, SET, "london_info.csv"), newline="") as f:
        for row in csv.DictReader(f):
            info[row["face_id"]] = row["face_eth"]
    files = [(subset, name) for subset in ("neutral_front", "smiling_front")
             for name in sorted(os.listdir(os.path.join(data, SET, subset))) if name.endswith(".jpg")]
    # The same person-disjoint split as the training catalogue: over the people photographed.
    split = splits.assign(SET, sorted({name.split("_")[0] for _, name in files}))
    for subset, name in files:
        person = name.split("_")[0]
        yield {"path": os.path.join(data, SET, subset, name), "subset": subset, "person": person,
               "group": info.get(person, "unknown"), "split": split[person]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default=os.path.join(paths.REPO, "build", "libvela.so"))
    parser.add_argument("--profile", default="")
    args = parser.parse_args()
    os.environ.setdefault("VELA_LIBRARY", args.library)
    sys.path.insert(0, os.path.join(paths.REPO, "python"))
    import vela

    rows = []
    for p in portraits(paths.default_data_dir()):
        judged = vela.verdict(p["path"], profile=args.profile)
        scores = judged["measures"]["scores"] or {}
        rows.append({**p, "passed": judged["passed"], "failed": judged["failed"],
                     "skin": scores.get("skinColour")})

    for split in ("train", "test"):
        print(f"## {split}")
        neutral = [r for r in rows if r["split"] == split and r["subset"] == "neutral_front"]
        smiling = [r for r in rows if r["split"] == split and r["subset"] == "smiling_front"]
        passed = sum(r["passed"] for r in neutral)
        print(f"neutral portraits pass: {passed} of {len(neutral)} ({100 * passed / max(1, len(neutral)):.1f} %)")
        flagged = sum("expression" in r["failed"] or "mouth_closed" in r["failed"] for r in smiling)
        print(f"smiling portraits flagged (expression or mouth): {flagged} of {len(smiling)} "
              f"({100 * flagged / max(1, len(smiling)):.1f} %)")
        failing = collections.Counter(i for r in neutral for i in r["failed"])
        main = collections.Counter(r["failed"][0] for r in neutral if r["failed"])
        print("false rejects by requirement (any / main reason):",
              ", ".join(f"{k} {n} / {main[k]}" for k, n in failing.most_common()) or "none")
        print("| group | portraits | pass | skin_colour rejects | smallest skin score |")
        print("|---|---|---|---|---|")
        for group in sorted({r["group"] for r in neutral}):
            g = [r for r in neutral if r["group"] == group]
            skin = [r["skin"] for r in g if r["skin"] is not None]
            print(f"| {group} | {len(g)} | {100 * sum(r['passed'] for r in g) / len(g):.1f} % | "
                  f"{sum('skin_colour' in r['failed'] for r in g)} | {min(skin) if skin else float('nan'):.3f} |")
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
