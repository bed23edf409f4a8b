#!/usr/bin/python3
"""Builds the data catalogue: one row per face (or per image where there is no face), with the
data set, identity, the annotations each set carries and a person-disjoint split.

    /usr/bin/python3 training/catalogue.py [--data DIR] [--out CSV] [--cache DIR]

Coordinates are 0-based pixels of the image in `path`; "left"/"right" are the image's sides.
Images that OpenCV cannot read as they are stored (LFW inside its archive, the Yale GIFs) are
unpacked or converted once into the git-ignored cache; `source` keeps the original location.
"""
import argparse
import ast
import csv
import glob
import os
import re
import sys
import tarfile
import xml.etree.ElementTree as ET
from collections import Counter, defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from vela_train import geometry, paths, report, splits  # noqa: E402

COLUMNS = [
    "path", "source", "dataset", "subset", "kind", "face_index", "identity", "group", "split",
    "eye_left_x", "eye_left_y", "eye_right_x", "eye_right_y", "eyes_from",
    "mouth_x", "mouth_y", "nose_x", "nose_y", "inner_gap", "points_file", "points_kind",
    "box_x", "box_y", "box_w", "box_h",
    "glasses", "glasses_any", "red_eye", "eyes", "hair_over_eyes", "smile", "expression",
    "pose", "yaw_deg", "pitch_deg", "roll_deg", "lighting", "gender", "age", "ethnicity", "note",
]

# Kinds: face (a photo with a face), face_crop (a tight crop of a face), nonface (no face at all),
# eye_crop (one eye), eye_band_crop (the eye region of one face).


class Catalogue:
    def __init__(self, data, cache):
        self.data = data
        self.cache = cache
        self.rows = []

    def add(self, rel, dataset, group, identity="", split=None, path=None, **fields):
        row = {c: "" for c in COLUMNS}
        row.update({k: ("" if v is None else v) for k, v in fields.items()})
        row["source"] = rel
        row["path"] = path or os.path.join(self.data, rel)
        row["dataset"] = dataset
        row["identity"] = identity
        row["group"] = group
        row["split"] = split or ""   # filled by assign_splits where not fixed here
        for k in ("eye_left_x", "eye_left_y", "eye_right_x", "eye_right_y", "mouth_x", "mouth_y",
                  "nose_x", "nose_y", "yaw_deg", "pitch_deg", "roll_deg"):
            if isinstance(row[k], float):
                row[k] = f"{row[k]:.2f}"
        if isinstance(row["inner_gap"], float):
            row["inner_gap"] = f"{row['inner_gap']:.4f}"
        self.rows.append(row)

    def files(self, pattern):
        return sorted(glob.glob(os.path.join(self.data, pattern), recursive=True))

    def rel(self, path):
        return os.path.relpath(path, self.data)


def with_eyes(fields, left, right, source):
    fields.update(eye_left_x=float(left[0]), eye_left_y=float(left[1]),
                  eye_right_x=float(right[0]), eye_right_y=float(right[1]), eyes_from=source)
    return fields


def read_csv_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(line for line in f if not line.startswith("#")))


def add_300w(cat):
    base = "300w_afw_helen"
    labels = {r["file"]: r for r in read_csv_rows(os.path.join(cat.data, base, "hand_labels.csv"))}
    for img in cat.files(f"{base}/**/*.jpg"):
        rel_in_set = os.path.relpath(img, os.path.join(cat.data, base))
        subset = rel_in_set.split("/")[0] + ("/" + rel_in_set.split("/")[1] if rel_in_set.startswith("helen") else "")
        pts_path = os.path.splitext(img)[0] + ".pts"
        g = geometry.face_geometry(geometry.read_pts(pts_path))
        stem = os.path.splitext(os.path.basename(img))[0]
        photo = stem.rsplit("_", 1)[0]   # copies of one photo (one per face) share a group
        f = with_eyes({}, g["eye_left"], g["eye_right"], "pts68")
        f.update(mouth_x=float(g["mouth"][0]), mouth_y=float(g["mouth"][1]),
                 nose_x=float(g["nose"][0]), nose_y=float(g["nose"][1]),
                 inner_gap=g["inner_gap"] / g["eye_distance"],
                 points_file=cat.rel(pts_path), points_kind="ibug68_1based")
        lab = labels.get(rel_in_set)
        if lab:
            f.update(glasses=lab["glasses"], glasses_any=int(int(lab["glasses"]) > 0),
                     red_eye=lab["red_eye"], eyes=lab["eyes"] or "", hair_over_eyes=lab["hair_over_eyes"])
        cat.add(cat.rel(img), "300w_afw_helen", f"{subset.split('/')[0]}:{photo}", subset=subset, kind="face", **f)


def add_caltech(cat):
    ranges = [(int(r["first"]), int(r["last"]), r["identity"])
              for r in read_csv_rows(os.path.join(HERE, "labels", "caltech_identities.csv"))]
    for img in cat.files("caltech_faces_1999_subset/faces/*.jpg"):
        number = int(re.search(r"(\d+)", os.path.basename(img)).group(1))
        identity = next((i for a, b, i in ranges if a <= number <= b), f"caltech_n{number:04d}")
        cat.add(cat.rel(img), "caltech_faces_1999_subset", identity, identity, kind="face",
                note="cluttered background")


def add_cew(cat):
    base = "cew_closed_faces_utk_open"
    for img in cat.files(f"{base}/ClosedFace/*.jpg"):
        photo = re.match(r"(closed_eye_\d+)", os.path.basename(img)).group(1)
        cat.add(cat.rel(img), base, photo, subset="ClosedFace", kind="face_crop", eyes="closed")
    for img in cat.files(f"{base}/OpenFace_UTK/*.jpg"):
        stem = os.path.splitext(os.path.basename(img))[0]
        cat.add(cat.rel(img), base, stem, subset="OpenFace_UTK", kind="face_crop", eyes="open_assumed")


def add_cmu(cat):
    base = "cmu_faces_pose_sunglasses"
    for subset in ("faces", "faces_4"):
        for img in cat.files(f"{base}/{subset}/*/*.pgm"):
            parts = os.path.splitext(os.path.basename(img))[0].split("_")
            user, pose, expression, eyes = parts[:4]
            cat.add(cat.rel(img), base, user, user, subset=subset, kind="face", pose=pose,
                    expression=expression, eyes="hidden" if eyes == "sunglasses" else "open",
                    glasses=3 if eyes == "sunglasses" else "", glasses_any=int(eyes == "sunglasses"),
                    note="grey, PGM maxval below 255" + (", 32x30" if subset == "faces_4" else ""))


def add_dlib_examples(cat):
    base = "dlib_examples_faces/examples/faces"
    for xml in ("training_with_face_landmarks.xml", "testing_with_face_landmarks.xml"):
        root = ET.parse(os.path.join(cat.data, base, xml)).getroot()
        for image in root.iter("image"):
            rel = f"{base}/{image.get('file')}"
            for k, box in enumerate(image.iter("box")):
                pts = sorted(((int(p.get("name")), float(p.get("x")), float(p.get("y"))) for p in box.iter("part")))
                f = {"box_x": box.get("left"), "box_y": box.get("top"),
                     "box_w": box.get("width"), "box_h": box.get("height")}
                if len(pts) == 68:
                    g = geometry.face_geometry([(x, y) for _, x, y in pts])
                    with_eyes(f, g["eye_left"], g["eye_right"], "dlib_model")
                    f.update(mouth_x=float(g["mouth"][0]), mouth_y=float(g["mouth"][1]),
                             nose_x=float(g["nose"][0]), nose_y=float(g["nose"][1]))
                # Points made by dlib's own model: for smoke tests, never as ground truth.
                cat.add(rel, "dlib_examples_faces", image.get("file"), split="check", subset=xml.split("_")[0],
                        kind="face", face_index=k, note="landmarks by dlib model", **f)


def add_eye_crops(cat):
    base = "eye_state_crops_yawn_eye"
    for state in ("Open", "Closed"):
        for img in cat.files(f"{base}/{state}/*.jpg"):
            stem = os.path.splitext(os.path.basename(img))[0]
            cat.add(cat.rel(img), base, f"{state}{stem}", subset=state, kind="eye_crop", eyes=state.lower())


def add_frl(cat):
    base = "frl_london_set"
    info = {r["face_id"]: r for r in read_csv_rows(os.path.join(cat.data, base, "london_info.csv"))}
    for subset, expression in (("neutral_front", "neutral"), ("smiling_front", "smiling")):
        for img in cat.files(f"{base}/{subset}/*.jpg"):
            person = os.path.basename(img).split("_")[0]
            f = {}
            tem = os.path.splitext(img)[0] + ".tem"
            if os.path.exists(tem):
                p = geometry.read_tem(tem)
                with_eyes(f, p[0], p[1], "frl_pupils")
                f.update(points_file=cat.rel(tem), points_kind="frl189")
            i = info.get(person, {})
            cat.add(cat.rel(img), base, person, f"frl_{person}", subset=subset, kind="face",
                    expression=expression, smile=int(expression == "smiling"), eyes="open",
                    glasses=0, glasses_any=0, gender=i.get("face_gender", ""), age=i.get("face_age", ""),
                    ethnicity=i.get("face_eth", ""), note="plain studio background", **f)
    # One person each, hand-checkable cases of roll, size and camera distance: not for training.
    for subset in ("lisa", "zoom"):
        for img in cat.files(f"{base}/{subset}/*.jpg"):
            p = geometry.read_tem(os.path.splitext(img)[0] + ".tem")
            f = with_eyes({}, p[0], p[1], "frl_pupils")
            cat.add(cat.rel(img), base, subset, f"frl_{subset}", split="check", subset=subset, kind="face",
                    points_file=cat.rel(os.path.splitext(img)[0] + ".tem"), points_kind=f"tem_{subset}", **f)


def add_genki(cat):
    import math
    base = "genki4k_smile"
    for r in read_csv_rows(os.path.join(cat.data, base, "files_labels.csv")):
        rel = f"{base}/{r['file']}"
        if not os.path.exists(os.path.join(cat.data, rel)):
            continue   # listed but held out
        stem = os.path.splitext(os.path.basename(r["file"]))[0]
        deg = {k: math.degrees(float(r[k + "_rad"])) for k in ("yaw", "pitch", "roll")}
        cat.add(rel, base, stem, subset=r["file"].split("/")[1], kind="face_crop", smile=r["smile"],
                yaw_deg=deg["yaw"], pitch_deg=deg["pitch"], roll_deg=deg["roll"],
                note="64x64 Haar crop; a few are not faces")


def add_negatives(cat):
    for img in cat.files("indoor_scenes_negatives/images/*.jpg"):
        cat.add(cat.rel(img), "indoor_scenes_negatives", os.path.basename(img), subset="images", kind="nonface")
    for img in cat.files("nonface_negatives/*/**/*.jpg"):
        rel = cat.rel(img)
        subset = rel.split("/")[1]
        group = os.path.basename(img)
        if subset == "gtea_kitchen_frames":
            # Neighbouring frames of one video look alike: runs of 110 frames stay together.
            group = f"run{int(os.path.splitext(group)[0]) // 110}"
        elif subset != "intel_scenes":
            group = f"{rel.split('/')[2]}/{group}"
        cat.add(rel, "nonface_negatives", group, subset=subset, kind="nonface",
                note="30x30 thumbnail" if subset == "natural_images_30px" else "")


def lfw_folds(data):
    """Fold (0-based) of every person named in pairs.txt; the folds are person-disjoint."""
    fold = {}
    with open(os.path.join(data, "lfw", "pairs.txt")) as f:
        lines = [l.split() for l in f.read().split("\n")[1:] if l.strip()]
    for i, l in enumerate(lines):
        for name in ([l[0]] if len(l) == 3 else [l[0], l[2]]):
            fold.setdefault(name, i // 600)
    return fold, (len(lines) + 599) // 600


def add_lfw(cat):
    archive = os.path.join(cat.data, "lfw", "lfw.tgz")
    target = os.path.join(cat.cache, "lfw")
    if not os.path.isdir(os.path.join(target, "lfw")):
        os.makedirs(target, exist_ok=True)
        with tarfile.open(archive) as t:
            t.extractall(target)
    fold, nfolds = lfw_folds(cat.data)
    for img in sorted(glob.glob(os.path.join(target, "lfw", "*", "*.jpg"))):
        person = os.path.basename(os.path.dirname(img))
        # The last pairs fold is the test split and the one before it validation, so that
        # LFW-style verification runs on people the trainers never saw; everyone else trains.
        f = fold.get(person, -1)
        split = "test" if f == nfolds - 1 else "val" if f == nfolds - 2 else "train"
        member = os.path.relpath(img, target)
        cat.add(f"lfw/lfw.tgz#{member}", "lfw", person, person, split=split, path=img, kind="face",
                subset=f"fold{f + 1}" if f >= 0 else "nopairs", note="grey")


def add_orl(cat):
    for img in cat.files("orl_faces/orl_faces/s*/*.pgm"):
        person = os.path.basename(os.path.dirname(img))
        cat.add(cat.rel(img), "orl_faces", person, f"orl_{person}", kind="face", note="grey, dark background")


def add_selfies(cat):
    base = "selfies_sunglasses/selfies-sunglasses"
    clicks = {}
    for txt in cat.files(f"{base}/*/co_ordinates-1.txt"):
        folder = os.path.basename(os.path.dirname(txt))
        with open(txt) as f:
            for name, pts in ast.literal_eval(f.read()).items():
                clicks[(folder, name)] = pts
    for img in cat.files(f"{base}/**/*.jp*g"):
        rel = cat.rel(img)
        parts = rel.split("/")
        folder = parts[2]
        stem = os.path.splitext(parts[-1])[0]
        number = re.match(r"images_(\d+)", stem)
        photo = f"{folder}/images_{number.group(1)}" if number else f"{folder}/{stem}"
        if parts[3] == "saved_images":
            # The author's tight crop of the sunglasses region of one face of photo `photo`.
            cat.add(rel, "selfies_sunglasses", photo, subset="saved_images", kind="eye_band_crop",
                    glasses=3, glasses_any=1, eyes="hidden")
            continue
        subset = "done" if parts[3] == "done" else "raw"
        pts = clicks.get((folder, stem), [])
        common = dict(subset=subset, kind="face", glasses=3, glasses_any=1, eyes="hidden",
                      note="web thumbnail; some are not faces")
        if len(pts) < 2:
            cat.add(rel, "selfies_sunglasses", photo, face_index=0, **common)
        for k in range(len(pts) // 2):
            a, b = sorted(pts[2 * k:2 * k + 2])   # the clicks come in pairs, in either order
            cat.add(rel, "selfies_sunglasses", photo, face_index=k, **with_eyes(dict(common), a, b, "lens_clicks"))


YALE_CONDITIONS = {
    "glasses": dict(glasses_any=1), "noglasses": dict(glasses_any=0),
    "happy": dict(expression="happy", smile=1), "sad": dict(expression="sad"),
    "sleepy": dict(expression="sleepy", eyes="half_closed"), "surprised": dict(expression="surprised"),
    "wink": dict(expression="wink", eyes="one_closed_or_squint"), "normal": dict(expression="neutral"),
    "centerlight": dict(lighting="centre"), "leftlight": dict(lighting="left"),
    "rightlight": dict(lighting="right"),
}


def add_yale(cat):
    import cv2
    target = os.path.join(cat.cache, "yalefaces")
    os.makedirs(target, exist_ok=True)
    for img in cat.files("yalefaces/yalefaces/subject*.*"):
        name = os.path.basename(img)
        person, condition = name.split(".", 1)
        png = os.path.join(target, name + ".png")
        if not os.path.exists(png):
            ok, frame = cv2.VideoCapture(img).read()   # GIF without extension: imread refuses it
            if not ok:
                print(f"warning: cannot decode {img}", file=sys.stderr)
                continue
            cv2.imwrite(png, cv2.cvtColor(frame, cv2.COLOR_BGR2GRAY))
        fields = dict(YALE_CONDITIONS.get(condition, {}))
        note = "grey"
        if name == "subject08.normal":
            fields["glasses_any"] = 1   # a copy of subject08.glasses
            note += "; same file as subject08.glasses"
        cat.add(cat.rel(img), "yalefaces", person, f"yale_{person}", path=png, subset=condition,
                kind="face", note=note, **fields)


def build(data, cache):
    cat = Catalogue(os.path.abspath(data), os.path.abspath(cache))
    for add in (add_300w, add_caltech, add_cew, add_cmu, add_dlib_examples, add_eye_crops, add_frl,
                add_genki, add_negatives, add_lfw, add_orl, add_selfies, add_yale):
        add(cat)
    assign_splits(cat.rows)
    check_disjoint(cat.rows)
    return cat.rows


def assign_splits(rows):
    groups = defaultdict(set)
    for r in rows:
        if not r["split"]:
            groups[r["dataset"]].add(r["group"])
    table = {d: splits.assign(d, g) for d, g in groups.items()}
    for r in rows:
        if not r["split"]:
            r["split"] = table[r["dataset"]][r["group"]]


def check_disjoint(rows):
    """Every identity and every group lies in exactly one split."""
    where = defaultdict(set)
    for r in rows:
        where[(r["dataset"], "g", r["group"])].add(r["split"])
        if r["identity"]:
            where[(r["dataset"], "i", r["identity"])].add(r["split"])
    bad = [k for k, v in where.items() if len(v) > 1]
    if bad:
        raise SystemExit(f"split overlap: {bad[:5]}")


def write(rows, out):
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=COLUMNS, lineterminator="\n")
        w.writeheader()
        w.writerows(rows)


def summary(rows):
    """A Markdown table of rows per data set and split."""
    count = Counter((r["dataset"], r["split"]) for r in rows)
    people = defaultdict(set)
    for r in rows:
        if r["identity"]:
            people[r["dataset"]].add(r["identity"])
    names = sorted({r["dataset"] for r in rows})
    lines = ["| data set | train | val | test | check | identities |", "|---|---|---|---|---|---|"]
    for n in names:
        lines.append(f"| {n} | " + " | ".join(str(count.get((n, s), 0)) for s in ("train", "val", "test", "check"))
                     + f" | {len(people[n]) or '—'} |")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", default=paths.default_data_dir())
    ap.add_argument("--out", default=os.path.join(paths.WORK, "catalogue.csv"))
    ap.add_argument("--cache", default=os.path.join(paths.WORK, "cache"))
    ap.add_argument("--report", action="store_true", help="write the counts into REPORT.md")
    a = ap.parse_args()
    rows = build(a.data, a.cache)
    write(rows, a.out)
    table = summary(rows)
    print(table)
    if a.report:
        report.replace_section("catalogue", table)
    print(f"{len(rows)} rows -> {a.out}")


if __name__ == "__main__":
    main()
