"""Writing the learned checks' model texts (each checked through the library's own loaders
first) and their cards in REPORT.md."""
import os

import numpy as np

from . import paths, report, roundtrip


def commit_id():
    return report.commit_id()


def current_text(name):
    """The text of models/<name>.xml as it stands before a retrain writes it (None when absent):
    cards score the texts they replace on the same test rows."""
    path = os.path.join(paths.MODELS, f"{name}.xml")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return f.read()


def write_models(texts, names, rows, rows_by_model=None):
    """Checks every text against OpenCV's reading of it through vela_modelcheck on the given test
    rows, then writes models/<name>.xml. Returns a short statement of the check."""
    from . import linear_svm
    rows_by_model = rows_by_model or {}
    checked = []
    for key, text in texts.items():
        r = rows_by_model.get(key, rows)
        r = r[~np.isnan(r[:, 0])]
        labels, _ = linear_svm.predict(text, r)
        n = roundtrip.check_svm(names[key], text, r, labels)
        checked.append(f"{names[key]} {n} rows")
    os.makedirs(paths.MODELS, exist_ok=True)
    for key, text in texts.items():
        with open(os.path.join(paths.MODELS, f"{names[key]}.xml"), "w") as f:
            f.write(text)
    return "same answers on " + ", ".join(checked)


def count_table(jobs, train, val, test):
    """Faces per data set and split (distinct faces, not augmented rows)."""
    sets = sorted({j.face.dataset for j in jobs})
    lines = ["| data set | train faces | val faces | test faces |", "|---|---|---|---|"]
    for d in sets:
        cells = []
        for idx in (train, val, test):
            cells.append(str(len({jobs[i].face.key for i in idx if jobs[i].face.dataset == d})))
        lines.append(f"| {d} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def card(name, text):
    report.replace_section(f"model {name}", text)
