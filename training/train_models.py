#!/usr/bin/python3
"""Trains the named models (all when none is named), writes models/<name>.xml, checks each
text through the library's own loaders and writes its card into REPORT.md.

    /usr/bin/python3 training/train_models.py [model ...]
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vela_train import eye_appearance, eyes_mouth, face_texture, face_verifier, glasses, head_pose, mouth_patch  # noqa: E402

TRAINERS = {
    face_verifier.NAME: face_verifier.main,
    # The eye and mouth search models, all of them or one at a time; each run ends with the figures.
    eyes_mouth.NAME: eyes_mouth.run,
    **{n: (lambda log, n=n: eyes_mouth.run([n], log)) for n in eyes_mouth.MODEL_NAMES},
    head_pose.NAME: head_pose.main,
    glasses.NAME: glasses.main,
    face_texture.NAME: face_texture.main,
    eye_appearance.NAME: eye_appearance.main,
    mouth_patch.NAME: mouth_patch.main,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("models", nargs="*", help=f"any of {', '.join(TRAINERS)}")
    a = ap.parse_args()
    names = a.models or list(TRAINERS)
    unknown = [n for n in names if n not in TRAINERS]
    if unknown:
        raise SystemExit(f"unknown model(s) {unknown}; known: {list(TRAINERS)}")
    for name in names:
        start = time.time()
        TRAINERS[name](log=lambda m, n=name: print(f"[{n}] {m}", flush=True))
        print(f"[{name}] done in {time.time() - start:.0f} s", flush=True)


if __name__ == "__main__":
    main()
