"""The mouth-state networks 1-3 (885-1 each): the three rows of one multinomial logistic regression
on the mouth window at the true mouth (1 neutral, 2 and 3 the other states); the analysis
answers the state whose response is first."""
import collections

import numpy as np

from . import check_report, my_nn
from . import face_points as fp
from .mouth_window import mouth_faces, mouth_setups, mouth_target
from .search_windows import log_to, write_network


STATE_C = (0.0001, 0.0002, 0.0003, 0.0005, 0.001, 0.003)   # inverse L2 strengths tried on validation
STATE_RAISES = tuple(np.round(np.arange(0.0, 4.05, 0.1), 1))
STATE_SOURCES = {"hand": "judged by eye on contact sheets (training/labels/mouth_states.csv)",
                 "set": "the sets' own expression and smile labels", "shape": "the 68 points' lip gap and corner lift"}
STATE_SPAN = 3.0   # tanh input that the 99th percentile of |response| reaches on training rows


def state_choice(r, raise_):
    """The analysis' reading of three responses with `raise_` added to the neutral one: whether
    the neutral response is strictly first, and the answered state 1..3."""
    r1 = r[:, 0] + raise_
    first = (r1 > r[:, 1]) & (r1 > r[:, 2])
    return first, np.where(first, 1, np.argmax(r[:, 1:], 1) + 2)


def neutral_raise(r, state, most_flagged=0.05):
    """The smallest raise of the neutral response at which at most `most_flagged` of the neutral
    mouths are answered not-first (a flagged neutral face costs a good photograph; a smile or open
    mouth taken for neutral is the price), with the 3-class accuracy there."""
    for raise_ in STATE_RAISES:
        first, choice = state_choice(r, raise_)
        if np.mean(~first[state == 1]) <= most_flagged:
            return float(raise_), float(np.mean(choice == state))
    raise_ = STATE_RAISES[-1]
    return float(raise_), float(np.mean(state_choice(r, raise_)[1] == state))


def fit_mouth_states(x, state, split, log):
    """The three state networks as the rows of one multinomial logistic regression (the analysis
    only compares the three responses, so they are fitted together, not one against the rest).
    C and the neutral raise are chosen on validation: per C the smallest raise flagging at most
    5 % of the neutral mouths, then the C with the best 3-class accuracy at its raise. Each
    network is w . x + b scaled so tanh stays far from saturation (no ties from rounding)."""
    from sklearn.linear_model import LogisticRegression
    tr, va = split == "train", split == "val"
    mean = x[tr].mean(0).astype(np.float64)
    std = x[tr].std(0).astype(np.float64)
    std[std < 1e-6] = 1.0
    z = (x - mean) / std
    best = None
    for c in STATE_C:
        fit = LogisticRegression(C=c, max_iter=5000, tol=1e-8).fit(z[tr], state[tr])
        raise_, accuracy = neutral_raise(fit.decision_function(z[va]), state[va])
        log(f"C {c:g}: neutral raise {raise_:+.1f}, validation 3-class accuracy {accuracy:.3f}")
        if best is None or accuracy > best[0]:
            best = (accuracy, c, raise_, fit)
    _, c, raise_, fit = best
    w = fit.coef_ / std[None, :]
    b = fit.intercept_ - w @ mean
    b[0] += raise_
    scale = STATE_SPAN / float(np.percentile(np.abs(x[tr] @ w.T + b), 99))
    state_nets = [my_nn.Network([x.shape[1], 1], "TANH", "TANH",
                                [np.hstack([scale * w[k], [scale * b[k]]])[None, :]]) for k in range(3)]
    log(f"chosen C {c:g}, neutral raise {raise_:+.1f} (response units), responses scaled by {scale:.3f}")
    return state_nets, dict(C=c, shift=raise_, val_accuracy=best[0])


def state_figures(r, state):
    """3-class accuracy and the share of neutral mouths answered not-first, from the three
    responses of each window."""
    first, choice = state_choice(r, 0.0)
    return float(np.mean(choice == state)), float(np.mean(~first[state == 1]))


def train_mouth_states(faces, log):
    log = log_to(log, "mouth_state")
    mf = [f for f in mouth_faces(faces) if f["state"] in (1, 2, 3)]
    setups, regions = mouth_setups(mf, 3)
    rows, meta = [], []
    for k, ((fi, eyes), reg) in enumerate(zip(setups, regions)):
        f = mf[fi]
        if reg[0] < 1:
            continue
        t, area = mouth_target(f, reg)
        rng = fp.rng("state", f["key"], k)
        jit = rng.integers(-1, 2, 2) if k and f["split"] == "train" else np.zeros(2, int)
        x, y = int(round(t[0])) + int(jit[0]), int(round(t[1])) + int(jit[1])
        if not (0 <= x < area[0] and 0 <= y < area[1]):
            continue
        rows.append([f["path"], f"{f['scale']:.6f}"] + eyes + [x, y])
        meta.append((fi, f["state"], f["split"], f["dataset"], f["state_from"]))
    x = fp.run_tool("mouth-windows", ["path", "scale", "ax", "ay", "bx", "by", "wx", "wy"], rows, "state_windows")
    state = np.array([m[1] for m in meta])
    split = np.array([m[2] for m in meta])
    log(f"windows: {len(state)}; states {dict(collections.Counter(state[split == 'train'].tolist()))} (train)")
    state_nets, chosen = fit_mouth_states(x, state, split, log)
    te = split == "test"
    replaced = None   # the networks these replace, on the same test windows
    old = [check_report.current_text(f"mouth_state_{k}") for k in (1, 2, 3)]
    if None not in old:
        replaced = state_figures(np.stack([my_nn.from_text(t).predict(x[te])[:, 0] for t in old], 1), state[te])
    diffs = [write_network(f"mouth_state_{k}", net, x[split == "test"][:2000], log)
             for k, net in zip((1, 2, 3), state_nets)]
    r = np.stack([net.predict(x)[:, 0] for net in state_nets], 1)
    choice = np.argmax(r, 1) + 1
    first = (r[:, 0] > r[:, 1]) & (r[:, 0] > r[:, 2])
    datasets = np.array([m[3] for m in meta])
    per_set = {}
    for d in sorted(set(datasets[te])):
        m = te & (datasets == d)
        per_set[d] = (int(m.sum()), float(np.mean(choice[m] == state[m])))
    cm = np.zeros((3, 3), int)
    for a, b in zip(state[te], choice[te]):
        cm[a - 1, b - 1] += 1
    source = np.array([m[4] for m in meta])
    by_source = {s: (int(np.sum(te & (source == s))),) + state_figures(r[te & (source == s)], state[te & (source == s)])
                 for s in ("hand", "set", "shape") if np.any(te & (source == s))}
    return dict(accuracy=float(np.mean(choice[te] == state[te])), n=int(te.sum()), **chosen,
                replaced=replaced, by_source=by_source,
                neutral_not_first=float(np.mean(~first[te & (state == 1)])), n_neutral=int(np.sum(te & (state == 1))),
                confusion=cm, per_set=per_set, roundtrip=max(diffs))
