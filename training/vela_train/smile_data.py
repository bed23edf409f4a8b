"""The faces the smile network learns from and how its figures are read: GENKI-4K (`genki4k_smile`,
its smile labels; 64 x 64 crops enlarged 4 x first) and the FRL London portraits (`frl_london_set`,
neutral_front 0, smiling_front 1), on the catalogue's person-disjoint splits."""
import numpy as np

from . import catalogue_io

# GENKI's crops are 64 x 64 with eyes about 25 px apart: enlarged so that the analysis finds them.
SCALE = {"genki4k_smile": 4.0, "frl_london_set": 1.0}


def faces():
    """Catalogue rows with a smile label: GENKI's own labels, FRL's neutral / smiling portraits."""
    out = []
    for r in catalogue_io.catalogue():
        if r["split"] not in ("train", "val", "test"):
            continue
        if r["dataset"] == "genki4k_smile" and r["smile"] in ("0", "1"):
            out.append({**r, "label": int(r["smile"])})
        elif r["dataset"] == "frl_london_set" and r["subset"] in ("neutral_front", "smiling_front"):
            out.append({**r, "label": int(r["subset"] == "smiling_front")})
    return out


def least_limit(p, y, data, mask, candidates, alarms=0.05):
    """The least of the candidate limits that flags at most `alarms` of each set's neutral faces
    in mask (p: probabilities, y: labels, data: the faces' sets); None when none does."""
    for c in candidates:
        if max(np.mean(p[mask & (y == 0) & (data == d)] > c) for d in SCALE if (mask & (y == 0) & (data == d)).any()) <= alarms:
            return float(c)
    return None


def print_figures(p, y, data, split, limit):
    """The card's table: neutral and smiling faces flagged at the limit, per set and split."""
    print("| set, split | neutral flagged | smiling flagged |")
    print("|---|---|---|")
    for d in SCALE:
        for s in ("train", "val", "test"):
            k = (data == d) & (split == s)
            print(f"| {d}, {s} | {rate(p[k & (y == 0)] > limit)} | {rate(p[k & (y == 1)] > limit)} |")
    print()


def rate(flags):
    flags = np.asarray(flags, bool)
    return f"{flags.sum()} of {len(flags)} ({100 * flags.mean():.1f} %)" if len(flags) else "none"
