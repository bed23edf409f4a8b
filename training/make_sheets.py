#!/usr/bin/python3
"""Contact sheets for hand labelling: grids of eye bands (or faces) drawn from the catalogue,
with an index of which face sits in which cell. The label lists under training/labels/ were made
by looking at these sheets; this rebuilds the same sheets.

    /usr/bin/python3 training/make_sheets.py lfw-glasses    # 1200 LFW faces, 64 per sheet
    /usr/bin/python3 training/make_sheets.py misc-glasses   # Caltech, ORL, Yale, 80 per sheet
    /usr/bin/python3 training/make_sheets.py lfw-glasses-2  # 2000 more LFW faces, 48 larger bands per sheet
    /usr/bin/python3 training/make_sheets.py lfw-glasses-3  # 2000 more again, after those of lfw-glasses-2
    /usr/bin/python3 training/make_sheets.py colour-glasses # GENKI and CEW/UTK: colour faces, 48 per sheet
    /usr/bin/python3 training/make_sheets.py selfie-glasses # the sunglasses selfies, face by face
    /usr/bin/python3 training/make_sheets.py mouth-states   # the mouths whose state the 68 points judge

Sheets and index files go to training/work/sheets/.
"""
import argparse
import csv
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vela_train import catalogue_io, check_data, glasses, paths, sampling, sheets, teacher  # noqa: E402

OUT = os.path.join(paths.WORK, "sheets")


def eyes_of(t):
    return (float(t["eye_left_x"]), float(t["eye_left_y"])), (float(t["eye_right_x"]), float(t["eye_right_y"]))


def write_cells(name, entries, per_sheet, columns):
    """Sheets NAME_NN.png (NNN from 100 sheets on) of the cells `entries` draws — (index key, a
    function making the cell image) — and NAME_index.csv naming each cell's key."""
    os.makedirs(OUT, exist_ok=True)
    digits = max(2, len(str((len(entries) - 1) // per_sheet)))
    with open(os.path.join(OUT, f"{name}_index.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["sheet", "cell", "source"])
        for s in range(0, len(entries), per_sheet):
            cells = []
            for i, (key, draw) in enumerate(entries[s:s + per_sheet]):
                cells.append(draw())
                w.writerow([s // per_sheet, i, key])
            sheets.grid(cells, list(range(len(cells))), columns,
                        os.path.join(OUT, f"{name}_{s // per_sheet:0{digits}d}.png"))


def write(name, rows, taught, per_sheet, columns, cell):
    """Sheets of catalogue rows, each cell drawn by `cell` from the image and the teacher's eyes."""
    def draw(r):
        return lambda: cell(sheets.read_colour(r["path"]), *eyes_of(taught[catalogue_io.row_key(r)]))
    write_cells(name, [(r["source"], draw(r)) for r in rows], per_sheet, columns)


def band(image, left, right):
    return sheets.eye_band(image, left, right, size=(160, 80), width=1.4)


def large_band(image, left, right):
    return sheets.eye_band(image, left, right, size=(208, 104), width=1.4)


# The later LFW sets: each leaves out the faces of the label lists made before it.
MORE_LFW = {"lfw-glasses-2": ["lfw_glasses.csv"], "lfw-glasses-3": ["lfw_glasses.csv", "lfw_glasses_2.csv"]}
# Colour faces of sets without glasses marks (LFW is exhausted at two faces per person).
COLOUR_SETS = ("genki4k_smile", "cew_closed_faces_utk_open")


def more_lfw(rows, total, per_person, before):
    """`total` LFW faces not in the label lists `before`, shared among the splits as the catalogue
    shares LFW, drawn in the same hash order as the first set; a person is taken only while fewer
    than `per_person` of their faces are labelled, so the draw reaches many distinct people."""
    done = set().union(*(glasses.label_list(name) for name in before))
    counts = {}
    for r in rows:
        if r["source"] in done:
            counts[r["identity"]] = counts.get(r["identity"], 0) + 1
    everyone = [r for r in catalogue_io.catalogue() if r["dataset"] == "lfw" and r["split"] in check_data.SPLITS]
    share = {s: sum(r["split"] == s for r in everyone) / len(everyone) for s in check_data.SPLITS}
    order = sorted((r for r in rows if r["source"] not in done),
                   key=lambda r: sampling.unit_hash("glasses-sheets", catalogue_io.row_key(r)))
    out = []
    for split in check_data.SPLITS:
        want = round(total * share[split])
        for r in (r for r in order if r["split"] == split):
            if want == 0:
                break
            if counts.get(r["identity"], 0) < per_person:
                counts[r["identity"]] = counts.get(r["identity"], 0) + 1
                out.append(r)
                want -= 1
    return sorted(out, key=lambda r: sampling.unit_hash("glasses-sheets", catalogue_io.row_key(r)))


def mouth_sheets():
    """The mouths of the eye and mouth trainers' faces whose state has no human label of the set's
    own (all but FRL, Yale and GENKI's smiles): validation and test first, then training, each in
    hash order, so the sheets do not show which split a mouth belongs to. Cells: the lower face
    around the mouth, 1.8 x 1.2 eye distances."""
    from vela_train import face_points, mouth_window
    faces = [f for f in mouth_window.mouth_faces(face_points.faces(print)) if not face_points.state_from_set(f)]
    faces.sort(key=lambda f: (f["split"] == "train", sampling.unit_hash("mouth-sheets", f["key"])))

    def draw(f):
        d = np.linalg.norm(f["right"] - f["left"]) / f["scale"]
        return lambda: sheets.crop_around(sheets.read_colour(f["path"]), f["mouth"] / f["scale"], 0.9 * d, 0.6 * d,
                                          (192, 128))
    write_cells("mouth_states", [(f["key"], draw(f)) for f in faces], 48, 6)


def selfie_sheets():
    """Every face of the sunglasses selfies with eye positions (the clicked lens centres, else the
    teacher's), in hash order: the set marks them all as eyes hidden, which light tints and
    glasses pushed up contradict."""
    rows = [r for r in catalogue_io.catalogue() if r["dataset"] == "selfies_sunglasses" and r["kind"] == "face"]
    faces = check_data.faces_with_geometry(rows)
    faces.sort(key=lambda f: sampling.unit_hash("glasses-sheets", f.key))
    write_cells("selfie_glasses", [(f.row["source"], lambda f=f: large_band(sheets.read_colour(f.path), f.left, f.right))
                                   for f in faces], 48, 6)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("which", choices=["lfw-glasses", *MORE_LFW, "misc-glasses", "colour-glasses", "selfie-glasses",
                                      "mouth-states"])
    a = ap.parse_args()
    if a.which == "mouth-states":
        return mouth_sheets()
    if a.which == "selfie-glasses":
        return selfie_sheets()
    rows = catalogue_io.catalogue()
    if a.which == "lfw-glasses":
        rows = [r for r in rows if r["dataset"] == "lfw" and r["split"] in check_data.SPLITS]
        taught = teacher.ensure(rows)
        rows = [r for r in rows if taught.get(catalogue_io.row_key(r), {}).get("status") == "ok"]
        rows = check_data.capped(rows, {"lfw": {"train": 800, "val": 200, "test": 200}}, "glasses-sheets")
        rows.sort(key=lambda r: sampling.unit_hash("glasses-sheets", catalogue_io.row_key(r)))
        write("lfw_glasses", rows, taught, 64, 8, band)
    elif a.which in MORE_LFW:
        rows = [r for r in rows if r["dataset"] == "lfw" and r["split"] in check_data.SPLITS]
        taught = teacher.ensure(rows)
        rows = [r for r in rows if taught.get(catalogue_io.row_key(r), {}).get("status") == "ok"]
        write(a.which.replace("-", "_"), more_lfw(rows, 2000, 2, MORE_LFW[a.which]), taught, 48, 6, large_band)
    elif a.which == "colour-glasses":
        rows = [r for r in rows if r["dataset"] in COLOUR_SETS and r["split"] in check_data.SPLITS
                and r["kind"] in ("face", "face_crop")]
        taught = teacher.ensure(rows)
        rows = [r for r in rows if taught.get(catalogue_io.row_key(r), {}).get("status") == "ok"]
        rows.sort(key=lambda r: sampling.unit_hash("glasses-sheets", catalogue_io.row_key(r)))
        write("colour_glasses", rows, taught, 48, 6, large_band)
    else:
        rows = [r for r in rows if r["dataset"] in ("yalefaces", "orl_faces", "caltech_faces_1999_subset")]
        taught = teacher.ensure(rows)
        rows = [r for r in rows if taught.get(catalogue_io.row_key(r), {}).get("status") == "ok"]
        rows.sort(key=lambda r: (r["dataset"], r["source"]))
        write("misc_glasses", rows, taught, 80, 8, band)


if __name__ == "__main__":
    main()
