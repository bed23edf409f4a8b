#!/usr/bin/python3
"""The library's verdict on compliant passport-style portraits, per group of people, and the
calibration of the skin-colour band and its limit.

Runs `vela.verdict()` (the Python package over libvela.so: the face located by the library,
no eyes given) on the FRL London set: the neutral frontal portraits should pass, the smiling
ones should be flagged. Reports the pass rate and the false rejects per requirement and per
self-reported ethnic group, on the person-disjoint train, validation and test splits.

With --casts it also makes colour casts of every neutral portrait and measures them: a cast of
strength S in direction H multiplies the photograph's B, G, R values by the gains that turn a mid
grey (128, 128, 128) into the grey's own L* with a* = S cos H, b* = S sin H (so S is the colour
difference, Delta E*ab, the cast gives a neutral grey; H = 0 red, 90 yellow, 180 green, 270
blue). It fits the band of natural skin colours on the train split's portraits (the hue the
groups' mean hues average to, the chroma along it and the spread across it of every portrait:
the constants of skinColourDeviation in src/measure/skin_tone.cpp) and picks the limit (the
largest, in steps of 0.25, that still finds 90 % of the train split's casts of strength 10),
then reports false rejects per group and casts found per strength on every split.

    /usr/bin/python3 training/verdict_figures.py [--library build/libvela.so] [--profile TEXT] [--casts]
"""
import argparse
import collections
import csv
import math
import os
import sys

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from vela_train import paths, splits  # noqa: E402

SET = "frl_london_set"
SPLITS = ("train", "val", "test")
CAST_STRENGTHS = (5, 10, 15, 20)
CAST_DIRECTIONS = tuple(range(0, 360, 45))
# A cast of this strength (Delta E*ab on a neutral grey) or more must fail: a clearly visible tint
# at a glance. Weaker ones (5) lie within the spread of white balance between good studio captures
# and are reported only.
CAST_MUST_FAIL = 10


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


def cast_gains(strength, direction):
    """B, G, R gains that move a mid grey by `strength` in a*b* towards hue `direction` (degrees)."""
    grey = np.float32([[[128 / 255.0] * 3]])
    lab = cv2.cvtColor(grey, cv2.COLOR_BGR2Lab)[0, 0]
    h = math.radians(direction)
    target = np.float32([[[lab[0], strength * math.cos(h), strength * math.sin(h)]]])
    return cv2.cvtColor(target, cv2.COLOR_Lab2BGR)[0, 0] / (128 / 255.0)


def with_cast(image, strength, direction):
    return np.clip(image.astype(np.float32) * cast_gains(strength, direction) + 0.5, 0, 255).astype(np.uint8)


def pct(k, n):
    return f"{k} of {n} ({100 * k / n:.1f} %)" if n else "none"


def verdict_tables(rows):
    for split in SPLITS:
        print(f"## {split}")
        neutral = [r for r in rows if r["split"] == split and r["subset"] == "neutral_front"]
        smiling = [r for r in rows if r["split"] == split and r["subset"] == "smiling_front"]
        print(f"neutral portraits pass: {pct(sum(r['passed'] for r in neutral), len(neutral))}")
        flagged = sum("expression" in r["failed"] or "mouth_closed" in r["failed"] for r in smiling)
        print(f"smiling portraits flagged (expression or mouth): {pct(flagged, len(smiling))}; "
              f"by expression: {pct(sum('expression' in r['failed'] for r in smiling), len(smiling))}")
        failing = collections.Counter(i for r in neutral for i in r["failed"])
        main = collections.Counter(r["failed"][0] for r in neutral if r["failed"])
        print("false rejects by requirement (any / main reason):",
              ", ".join(f"{k} {n} / {main[k]}" for k, n in failing.most_common()) or "none")
        for r in neutral:
            if r["failed"]:
                print(f"  {os.path.basename(r['path'])} {r['group']}: {r['reason']}")
        print("| group | portraits | pass | skin_colour rejects | largest skin deviation | smallest network score |")
        print("|---|---|---|---|---|---|")
        for group in sorted({r["group"] for r in neutral}):
            g = [r for r in neutral if r["group"] == group]
            dev = [r["deviation"] for r in g if r["deviation"] is not None]
            net = [r["skin"] for r in g if r["skin"] is not None]
            print(f"| {group} | {len(g)} | {100 * sum(r['passed'] for r in g) / len(g):.1f} % | "
                  f"{sum('skin_colour' in r['failed'] for r in g)} | {max(dev) if dev else float('nan'):.2f} | "
                  f"{min(net) if net else float('nan'):.3f} |")
        print()


def fit_band(natural):
    """The band of natural skin colours from (group, a, b) of compliant portraits."""
    by_group = collections.defaultdict(list)
    for group, a, b in natural:
        by_group[group].append(math.atan2(b, a))
    hue = float(np.mean([np.mean(h) for h in by_group.values()]))
    c, s = math.cos(hue), math.sin(hue)
    along = np.array([a * c + b * s for _, a, b in natural])
    across = np.array([-a * s + b * c for _, a, b in natural])
    return {"hue": math.degrees(hue), "along_min": along.min(), "along_max": along.max(),
            "half_width": np.abs(across).max()}


def deviation(band, a, b):
    h = math.radians(band["hue"])
    along, across = a * math.cos(h) + b * math.sin(h), -a * math.sin(h) + b * math.cos(h)
    beyond = max(band["along_min"] - along, along - band["along_max"], 0.0)
    return math.hypot(beyond, max(abs(across) - band["half_width"], 0.0))


def cast_tables(vela, rows):
    neutral = [r for r in rows if r["subset"] == "neutral_front"]
    measured = []  # (row, strength, direction, a, b, library deviation) where the skin was measured
    for r in neutral:
        image = cv2.imread(r["path"], cv2.IMREAD_COLOR)
        for strength in (0,) + CAST_STRENGTHS:
            for direction in (CAST_DIRECTIONS if strength else (0,)):
                tone = vela.measure(with_cast(image, strength, direction) if strength else image)["skinTone"]
                if tone:
                    measured.append((r, strength, direction, tone["a"], tone["b"], tone["deviation"]))
    natural = [(r["group"], a, b) for r, s, _, a, b, _ in measured if s == 0 and r["split"] == "train"]
    band = fit_band(natural)
    print("## skin colour: the band of natural skin (train split, constants of skinColourDeviation)")
    print(f"hue {band['hue']:.1f} degrees, along {band['along_min']:.1f} .. {band['along_max']:.1f}, "
          f"half-width {band['half_width']:.1f} (from {len(natural)} portraits)")
    train_casts = [(r, a, b) for r, s, _, a, b, _ in measured if s == CAST_MUST_FAIL and r["split"] == "train"]
    limit = 0.0
    for step in np.arange(0, 5.01, 0.25):
        if np.mean([deviation(band, a, b) > step for _, a, b in train_casts]) >= 0.9:
            limit = float(step)
    print(f"limit: {limit:.2f} (the largest that finds at least 90 % of the train split's casts of strength "
          f"{CAST_MUST_FAIL})")
    print("(the rest reads the library's deviation, i.e. the constants built into it)")
    print()
    print("| split | group | portraits | false rejects | " + " | ".join(f"casts {s} found" for s in CAST_STRENGTHS) + " |")
    print("|---|---|---|---|" + "---|" * len(CAST_STRENGTHS))
    for split in SPLITS:
        for group in sorted({r["group"] for r, *_ in measured if r["split"] == split}) + ["all"]:
            sel = [m for m in measured if m[0]["split"] == split and (group == "all" or m[0]["group"] == group)]
            nat = [m for m in sel if m[1] == 0]
            cells = []
            for s in CAST_STRENGTHS:
                c = [m for m in sel if m[1] == s]
                cells.append(f"{100 * np.mean([m[5] > limit for m in c]):.1f} %" if c else "—")
            print(f"| {split} | {group} | {len(nat)} | {sum(m[5] > limit for m in nat)} | " + " | ".join(cells) + " |")
    print()
    print(f"Casts of strength {CAST_MUST_FAIL} found, by direction (all splits):")
    print("| direction | " + " | ".join(str(d) for d in CAST_DIRECTIONS) + " |")
    print("|---|" + "---|" * len(CAST_DIRECTIONS))
    for split in SPLITS:
        cells = []
        for d in CAST_DIRECTIONS:
            c = [m for m in measured if m[0]["split"] == split and m[1] == CAST_MUST_FAIL and m[2] == d]
            cells.append(f"{100 * np.mean([m[5] > limit for m in c]):.0f} %" if c else "—")
        print(f"| {split} | " + " | ".join(cells) + " |")
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default=os.path.join(paths.REPO, "build", "libvela.so"))
    parser.add_argument("--profile", default="")
    parser.add_argument("--casts", action="store_true", help="also calibrate and check the skin-colour band")
    args = parser.parse_args()
    os.environ.setdefault("VELA_LIBRARY", args.library)
    sys.path.insert(0, os.path.join(paths.REPO, "python"))
    import vela

    rows = []
    for p in portraits(paths.default_data_dir()):
        if p["split"] not in SPLITS:
            continue
        judged = vela.verdict(p["path"], profile=args.profile)
        measures = judged["measures"]
        scores, tone = measures["scores"] or {}, measures["skinTone"] or {}
        rows.append({**p, "passed": judged["passed"], "failed": judged["failed"], "reason": judged["reason"],
                     "skin": scores.get("skinColour"), "deviation": tone.get("deviation"),
                     "smile": measures["smile"], "pitch": measures["pitch"], "yaw": measures["yaw"]})
    verdict_tables(rows)
    if args.casts:
        cast_tables(vela, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
