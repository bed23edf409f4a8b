"""Reading the catalogue and the teacher's table."""
import csv
import os

from . import paths

CATALOGUE = os.path.join(paths.WORK, "catalogue.csv")
TEACHER = os.path.join(paths.WORK, "teacher.csv")


def read_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def catalogue(path=CATALOGUE):
    return read_rows(path)


def row_key(row):
    """A key naming one catalogue row (one face of one image)."""
    return f"{row['source']}#{row['face_index'] or 0}"


def label_list(name, key, column):
    """One of our hand-made label lists (training/labels/NAME, "#" lines are its notes):
    key column → the label text ("" where the labeller was unsure)."""
    with open(os.path.join(paths.TRAINING, "labels", name), newline="") as f:
        return {r[key]: r[column] for r in csv.DictReader(line for line in f if not line.startswith("#"))}


def num(value, default=None):
    return float(value) if value not in ("", None) else default
