#!/usr/bin/python3
"""The mouth-open model (models/mouth_open.xml): a logistic regression on the mouth's gradients,
the inner mouth's cut and the landmark lips.

    /usr/bin/python3 training/mouth_open.py [--tool PATH] [--no-install] [--features SETS] [--rows CSV]

One command: measures the faces through the library (vela_verdict_rows: the library's analysis,
landmarks and eyes, then the mouth features of src/measure/mouth_features.cpp), fits the model on
the train split, picks the limit on the validation split and prints the figures for the REPORT's
mouth-open card, beside the landmark rule (the inner-lip gap over the eye distance) on the same
faces. Truth as for the landmark figures: 300-W's hand-marked inner-lip gap over 0.08 eye
distances; faces of the other sets the hand labels of training/labels/mouth_states.csv (t and o
open, n and s closed). Validation and test faces are those of the landmark card's mouth table
(landmarks.py mouth_rows); training faces every labelled face of the train split. The FRL
neutral portraits (closed) show the false rejects on compliant photos. Rows are kept in
work/mouth_open/ by the tool's binary and the photo list, so a run after a landmark retrain
measures again (rebuild the tool first).
"""
import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vela_train.tool_rows import tool_rows  # noqa: E402
from vela_train import catalogue_io, paths, report  # noqa: E402
import landmarks  # noqa: E402
from vela_train.logistic_text import write_model  # noqa: E402
from vela_train.paths import verdict_tool as default_tool  # noqa: E402

OUT = os.path.join(paths.WORK, "mouth_open")
MODEL = os.path.join(paths.MODELS, "mouth_open.xml")
SEED = 20
# The inner-lip gap over the eye distance above which a 300-W mouth counts as open.
OPEN_GAP = 0.08
# Most false alarms on the validation faces' closed mouths the limit may give.
MOST_ALARMS = 0.05
# The penalties tried (sklearn's C, on standardised features).
CS = (0.0003, 0.001, 0.003, 0.01)
# Feature groups the model reads, in this order (src/measure/mouth_open.cpp):
# f the mouth cut's HOG, s the mouth's shape, m the inner mouth's HOG, profile and gaps.
FEATURES = "fsm"


def scale_of(row):
    """The enlargement that brings the face to the size the analysis looks for (the landmark
    figures' rule: an eye box of about 220 px)."""
    return max(1.0, np.ceil(2 * 220.0 / landmarks.face_side(row)) / 2)


def faces(rows):
    """(row, open, group) for every face the model is fitted or judged on."""
    labels = catalogue_io.label_list("mouth_states.csv", "face", "mouth")
    out = []
    for r in rows:
        if r["split"] != "train":
            continue
        code = labels.get(catalogue_io.row_key(r), "")
        if r["dataset"] == "300w_afw_helen" and r["inner_gap"]:
            out.append((r, float(r["inner_gap"]) > OPEN_GAP, "300-W"))
        elif code in ("n", "s", "t", "o") and r["kind"] in ("face", "face_crop"):
            out.append((r, code in ("t", "o"), "other sets (hand labels)"))
    for split in ("val", "test"):
        for r, y in landmarks.mouth_rows(rows, split):
            out.append((r, y, "300-W" if r["dataset"] == "300w_afw_helen" else "other sets (hand labels)"))
    out += [(r, False, "FRL neutral") for r in rows
            if r["dataset"] == "frl_london_set" and r["subset"] == "neutral_front" and r["split"] in ("train", "val", "test")]
    return out


def measure(items, tool):
    """The tool's rows for the faces, cached by the tool binary's and the list's contents."""
    listing = "path,scale\n" + "".join(f"{r['path']},{scale_of(r)}\n" for r, _, _ in items)
    return tool_rows(tool, listing, OUT, parts=2)


def feature_names(row, groups):
    def group(prefix):
        return sorted((k for k in row if k.startswith(prefix) and k[1:].isdigit()), key=lambda k: int(k[1:]))
    return [k for g in groups for k in group(g)]


def alarm_limit(p, y, most=MOST_ALARMS):
    """The least limit that flags at most `most` of the closed mouths (flagged: above it)."""
    closed = np.sort(p[~y])
    return float(closed[min(len(closed) - 1, int(np.ceil((1 - most) * len(closed))) - 1)])


def rates(flagged, y):
    found = f"{np.mean(flagged[y]):.1%}" if y.any() else "—"
    alarms = f"{np.mean(flagged[~y]):.1%}" if (~y).any() else "—"
    return found, alarms


def group_rows(test, group, y, rules):
    """Table rows: for each group of the test faces and for all, its open and closed mouths and
    each rule's (a flag per face) found / false alarms."""
    out = []
    for name in ("300-W", "other sets (hand labels)", "all"):
        k = test & ((group == name) if name != "all" else True)
        cells = [" / ".join(rates(flags[k], y[k])) for flags in rules]
        out.append(f"| {name} | {y[k].sum()} | {(~y[k]).sum()} | " + " | ".join(cells) + " |")
    return out


def portrait_rows(ok, frl, split, rules):
    """Table rows: for each split, the FRL neutral portraits and, for each rule, how many it reads
    open and which."""
    def named(k, flags):
        ids = [catalogue_io.row_key(ok[i][0]).split("/")[-1].split(".")[0] for i in np.flatnonzero(k & flags)]
        return f"{len(ids)}" + (f" ({', '.join(ids)})" if ids else "")
    out = []
    for s in ("train", "val", "test"):
        k = frl & (split == s)
        out.append(f"| {s} | {k.sum()} | " + " | ".join(named(k, flags) for flags in rules) + " |")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=default_tool())
    parser.add_argument("--no-install", action="store_true", help="print the figures, leave models/mouth_open.xml")
    parser.add_argument("--features", default=FEATURES, help="feature groups (f, s, m) to try; installs only the default")
    parser.add_argument("--rows", help="the tool's rows from an earlier run of the same faces and features (not measured again)")
    args = parser.parse_args()
    from sklearn.linear_model import LogisticRegression
    from sklearn.metrics import roc_auc_score
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    started = time.time()
    items = faces(catalogue_io.catalogue())
    measured = catalogue_io.read_rows(args.rows) if args.rows else measure(items, args.tool)
    assert len(measured) == len(items), "the rows do not belong to these faces"
    ok = [(r, y, g, m) for (r, y, g), m in zip(items, measured) if m["status"] == "ok" and m["s0"] != ""]
    print(f"faces: {len(items)}; measured (face, eyes and landmarks found): {len(ok)}")
    names = feature_names(ok[0][3], args.features)
    x = np.array([[float(m[k]) for k in names] for _, _, _, m in ok], np.float32)
    y = np.array([v for _, v, _, _ in ok], bool)
    group = np.array([g for _, _, g, _ in ok])
    split = np.array([r["split"] for r, _, _, _ in ok])
    gap = np.array([float(m["mouth_open"]) for _, _, _, m in ok])
    frl = group == "FRL neutral"
    train, val, test = (split == "train") & ~frl, (split == "val") & ~frl, (split == "test") & ~frl
    # The penalty: the one whose model finds the most open validation mouths at the limit that flags
    # at most MOST_ALARMS of the closed ones (ties: the area under the curve).
    best = None
    for c in CS:
        model = make_pipeline(StandardScaler(), LogisticRegression(C=c, max_iter=5000, random_state=SEED))
        model.fit(x[train], y[train])
        pv = model.predict_proba(x[val])[:, 1]
        score = (np.mean(pv[y[val]] > alarm_limit(pv, y[val])), roc_auc_score(y[val], pv))
        print(f"  C = {c:g}: validation found {score[0]:.1%} at <= {MOST_ALARMS:.0%} false alarms, AUC {score[1]:.4f}")
        if best is None or score > best[0]:
            best = (score, c, model)
    _, c, model = best
    scaler, logistic = model[0], model[1]
    weights = logistic.coef_[0] / scaler.scale_
    intercept = logistic.intercept_[0] - float(np.sum(logistic.coef_[0] * scaler.mean_ / scaler.scale_))
    p = 1 / (1 + np.exp(-(x.astype(np.float64) @ weights + intercept)))

    # Rounded up to two decimals, as src/measure/requirements.cpp keeps it.
    limit = float(np.ceil(alarm_limit(p[val], y[val]) * 100 - 1e-9) / 100)
    gap_limit = alarm_limit(gap[val], y[val])
    gap_balanced = landmarks.best_limit(gap[val], y[val], True)
    patch = np.array([m["mouth_patch"] == "1" for _, _, _, m in ok])
    lines = [f"Measured at {report.commit_id()}: {len(ok)} of {len(items)} faces measured (face, eyes and "
             f"landmarks found); logistic regression on {x.shape[1]} values, C = {c:g} (of {', '.join(map(str, CS))}: "
             f"the most open validation mouths found at <= {MOST_ALARMS:.0%} false alarms), {train.sum()} training "
             f"faces ({y[train].sum()} open); features {args.features}.",
             "",
             f"Limits chosen on the validation split ({val.sum()} faces, {y[val].sum()} open): the model's probability "
             f"{limit:.2f} and the inner-lip gap {gap_limit:.3f} (each the least that flags at most {MOST_ALARMS:.0%} "
             f"of the closed mouths), the gap's limit with the fewest misses plus false alarms {gap_balanced:.3f}.",
             "",
             f"| test faces | open | closed | mouth-patch bit | inner-lip gap > {gap_balanced:.3f} | "
             f"inner-lip gap > {gap_limit:.3f} | model > {limit:.2f} |",
             "|---|---|---|---|---|---|---|"]
    lines += group_rows(test, group, y, (patch, gap > gap_balanced, gap > gap_limit, p > limit))
    lines += ["", "(found / false alarms.) Area under the curve on all test faces: inner-lip gap "
              f"{roc_auc_score(y[test], gap[test]):.4f}, model {roc_auc_score(y[test], p[test]):.4f}.", "",
              "FRL neutral frontal portraits (compliant, counted closed) read open:", "",
              "| split | portraits | model | inner-lip gap > 0.10 (the openness rule) |", "|---|---|---|---|"]
    lines += portrait_rows(ok, frl, split, (p > limit, gap > 0.10))
    # The two truths on the 300-W faces that also have a hand label.
    labels = catalogue_io.label_list("mouth_states.csv", "face", "mouth")
    both = [(float(r["inner_gap"]), labels[catalogue_io.row_key(r)] in ("t", "o")) for r, _, g, _ in ok
            if g == "300-W" and labels.get(catalogue_io.row_key(r), "") in ("n", "s", "t", "o")]
    if both:
        b = np.array(both)
        bands = []
        for lo, hi in ((0.0, 0.04), (0.04, 0.08), (0.08, 0.12), (0.12, 9.0)):
            k = (b[:, 0] >= lo) & (b[:, 0] < hi)
            bands.append(f"{lo:.2f}–{hi:.2f}: {k.sum()} faces, {b[k, 1].mean():.0%} open" if hi < 9 else
                         f"over {lo:.2f}: {k.sum()} faces, {b[k, 1].mean():.0%} open")
        lines += ["", f"The two truths on the {len(b)} 300-W faces (all splits) that also have a hand label: they agree on "
                  f"{np.mean((b[:, 0] > OPEN_GAP) == (b[:, 1] > 0)):.1%}; by the hand points' inner-lip gap, the share the "
                  f"labellers call open: " + "; ".join(bands) + "."]
    text = "\n".join(lines)
    print(text)
    print()
    if not args.no_install and args.features == FEATURES:
        write_model(weights, intercept, MODEL)
        report.replace_section("figures mouth_open", text)
        print(f"wrote {MODEL} and the card's figures (limit {limit:.2f}: a profile's mouth_closed.score in a "
              f"build without models/mouth_net.onnx)")
    print(f"total {time.time() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
