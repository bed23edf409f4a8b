#!/usr/bin/python3
"""The mouth-open network (models/mouth_net.onnx): a small CNN on the grey inner-mouth cut, with the
mouth's shape and the three inner-lip gaps joined before its last layers.

    /usr/bin/python3 training/mouth_net.py [--tool PATH] [--truth gap|agree|labels] [--epochs N] [--gap-noise S] [--members K] [--install]

One command: the library measures the faces (vela_verdict_rows: the library's analysis, landmarks
and eyes) and cuts their inner mouth (innerMouthCut, mouthShape and innerLipGaps of
src/measure/mouth_features.cpp); the network is trained with torch on the train split (seeded, one
thread, so that a run gives the same network again; the 300-W faces weighing four others; each
cut mirrored half the time, shifted up to two pixels, its light's gain and gamma changed; one
learning-rate cycle, the network after its last epoch kept; the 300-W faces' three inner-lip gaps
moved by a drawn error of spread GAP_NOISE, since our landmarks place the lips of the faces they
learnt from better than those of new faces; with --members K, K networks of
seeds SEED .. SEED + K - 1 averaged by their logits into one graph); the limit is the least that flags at
most 5 % of the closed 300-W validation mouths. It is exported to ONNX, read back by OpenCV's dnn
and compared with torch, and with --install copied to models/mouth_net.onnx and its figures written
into the REPORT's mouth-open network card.

Truth: a mouth is open when its inner lips are more than 0.08 eye distances apart (the mean of the
three inner-lip gaps, points 61-67, 62-66, 63-65). 300-W faces: their hand points. Faces of the
other sets: the dlib teacher's points (work/teacher.csv) with --truth gap; only those where the
teacher's gap agrees with the hand label of training/labels/mouth_states.csv (t and o open, n and
s closed) with --truth agree; the hand labels themselves with --truth labels. The figures are on
the 300-W faces by their hand points (the truth that decides), beside the other sets' hand labels
(a looser truth: labellers call about half the mouths open whose inner lips are 0.04-0.08 eye
distances apart). Rows are kept in work/mouth_net/ by the tool's binary and the photo list, so a run
after a landmark retrain measures again (rebuild the tool first).
"""
import os
import subprocess
import sys
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vela_train import catalogue_io, geometry, paths, report, torch_trainer  # noqa: E402
from vela_train.tool_rows import tool_rows  # noqa: E402
import landmarks  # noqa: E402

OUT = os.path.join(paths.WORK, "mouth_net")
MODEL = os.path.join(paths.MODELS, "mouth_net.onnx")
SEED = 20
HEIGHT, WIDTH = 24, 32   # kInnerMouthCutSize
# The inner-lip gap over the eye distance above which a mouth counts as open.
OPEN_GAP = 0.08
# Most false alarms on the closed validation mouths the limit may give.
MOST_ALARMS = 0.05
# The numbers joined to the cut, in the network's order: mouthShape (s0 .. s4), then the three
# inner-lip gaps (points 61-67, 62-66, 63-65).
SHAPE = ["s0", "s1", "s2", "s3", "s4", "g0", "g1", "g2"]
MIRRORED = [0, 1, 2, 3, 4, 7, 6, 5]   # a mirrored mouth swaps the outer gaps
SHIFT = 2                             # pixels a cut may move while training
# The spread (eye distances) of the error added to the 300-W training faces' inner-lip gaps: our
# landmarks learnt from those faces and place their lips better than those of faces they never saw
# (the gap's error against the hand points: mean 0.025 on train, 0.032 on validation).
GAP_NOISE = 0.02
W300, OTHERS, FRL = "300-W", "other sets", "FRL neutral"


def scale_of(row):
    """The enlargement that brings the face to the size the analysis looks for (the landmark
    figures' rule: an eye box of about 220 px)."""
    return max(1.0, np.ceil(2 * 220.0 / landmarks.face_side(row)) / 2)


def points_gap(points):
    """The mean inner-lip gap of 68 points over their eye distance."""
    g = geometry.face_geometry(points)
    return g["inner_gap"] / g["eye_distance"] if g["eye_distance"] > 0 else float("nan")


class Face:
    """A face the network is fitted or judged on: its catalogue row, group, the inner-lip gap of
    its hand points (300-W) or of the teacher's (else NaN), and its hand label (True open, False
    closed, None without one)."""

    def __init__(self, row, group, gap, label):
        self.row, self.group, self.gap, self.label = row, group, gap, label
        self.split = row["split"]


def faces(rows, teacher_rows):
    """Every face of the train split with a truth, the validation and test faces of the landmark
    card's mouth table (landmarks.mouth_rows: the 300-W faces and a seeded 300 of the others with a
    hand label), and the FRL neutral frontal portraits (compliant: closed)."""
    labels = catalogue_io.label_list("mouth_states.csv", "face", "mouth")

    def face(r):
        key = catalogue_io.row_key(r)
        code = labels.get(key, "")
        label = code in ("t", "o") if code in ("n", "s", "t", "o") else None
        if r["dataset"] == "300w_afw_helen":
            return Face(r, W300, float(r["inner_gap"]), label)
        t = teacher_rows.get(key)
        gap = points_gap(landmarks.teacher_points(t)) if t and t["status"] == "ok" else float("nan")
        return Face(r, OTHERS, gap, label)

    out = []
    for r in rows:
        if r["split"] != "train":
            continue
        if r["dataset"] == "300w_afw_helen" and r["inner_gap"]:
            out.append(face(r))
        elif labels.get(catalogue_io.row_key(r), "") in ("n", "s", "t", "o") and r["kind"] in ("face", "face_crop"):
            out.append(face(r))
    for split in ("val", "test"):
        out += [face(r) for r, _ in landmarks.mouth_rows(rows, split)]
    out += [Face(r, FRL, float("nan"), False) for r in rows
            if r["dataset"] == "frl_london_set" and r["subset"] == "neutral_front" and r["split"] in ("train", "val", "test")]
    return out


def teacher_faces(rows, teacher_rows, have):
    """The train split's other faces with the teacher's points and no hand label (not in `have`, a
    set of catalogue keys)."""
    out = []
    for r in rows:
        key = catalogue_io.row_key(r)
        t = teacher_rows.get(key)
        if (r["split"] == "train" and r["dataset"] not in ("300w_afw_helen", "frl_london_set") and key not in have
                and r["kind"] in ("face", "face_crop") and t and t["status"] == "ok"):
            out.append(Face(r, OTHERS, points_gap(landmarks.teacher_points(t)), None))
    return out


def truth(f, kind):
    """The open/closed truth a face is trained on (None: not trained on) under `kind`."""
    if f.group == FRL:
        return False
    by_gap = None if np.isnan(f.gap) else bool(f.gap > OPEN_GAP)
    if f.group == W300 or kind == "gap":
        return by_gap
    if kind == "agree":
        return by_gap if by_gap is not None and by_gap == f.label else None
    return f.label


def measure(items, tool, out=OUT):
    """(the tool's rows, cuts (n, HEIGHT, WIDTH) uint8) for the faces, kept in `out` by the tool
    binary's and the list's contents."""
    listing = "path,scale\n" + "".join(f"{f.row['path']},{scale_of(f.row)}\n" for f in items)
    rows, cuts = tool_rows(tool, listing, out, parts=2, cut_bytes=HEIGHT * WIDTH)
    return rows, np.frombuffer(cuts, np.uint8).reshape(len(rows), HEIGHT, WIDTH)


def alarm_limit(p, y, most=MOST_ALARMS):
    """The least limit that flags at most `most` of the closed mouths (flagged: above it)."""
    return landmarks.alarm_limit(p, y, True, most)


def rates(flagged, y):
    found = f"{np.mean(flagged[y]):.1%}" if y.any() else "—"
    alarms = f"{np.mean(flagged[~y]):.1%}" if (~y).any() else "—"
    return found, alarms


def make_net(mean, scale):
    """The network; `mean` and `scale` standardise the joined numbers inside it."""
    import torch
    from torch import nn

    def conv(cin, cout):
        return [nn.Conv2d(cin, cout, 3, 1, 1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True)]

    class MouthNet(nn.Module):
        def __init__(self):
            super().__init__()
            # 24 x 32 -> 12 x 16 -> 6 x 8 -> one value a channel.
            self.cut = nn.Sequential(*conv(1, 16), *conv(16, 16), nn.MaxPool2d(2), *conv(16, 32), *conv(32, 32),
                                     nn.MaxPool2d(2), *conv(32, 64), nn.AdaptiveAvgPool2d(1), nn.Flatten())
            self.register_buffer("mean", torch.tensor(mean, dtype=torch.float32).reshape(1, -1))
            self.register_buffer("scale", torch.tensor(scale, dtype=torch.float32).reshape(1, -1))
            self.head = nn.Sequential(nn.Linear(64 + len(SHAPE), 32), nn.ReLU(inplace=True), nn.Dropout(0.2),
                                      nn.Linear(32, 1))

        def forward(self, cut, shape):
            return self.head(torch.cat([self.cut(cut), (shape - self.mean) / self.scale], 1))

    return MouthNet()


def averaged(nets):
    """One network whose logit is the mean of the `nets`' logits (the same inputs and output, so
    the library reads it as it reads one). The members share one standardisation of the joined
    numbers (they were trained on the same faces), kept once in the graph."""
    import torch
    from torch import nn
    for m in nets[1:]:
        assert torch.equal(m.mean, nets[0].mean) and torch.equal(m.scale, nets[0].scale), "members of other faces"

    class Averaged(nn.Module):
        def __init__(self):
            super().__init__()
            self.members = nn.ModuleList(nets)
            self.register_buffer("mean", nets[0].mean.clone())
            self.register_buffer("scale", nets[0].scale.clone())

        def forward(self, cut, shape):
            s = (shape - self.mean) / self.scale
            return torch.stack([m.head(torch.cat([m.cut(cut), s], 1)) for m in self.members]).mean(0)

    return Averaged()


def augment(x, s, gen, gap_noise=None):
    """x: (n, 1, h, w) float 0..255, s: (n, len(SHAPE)); mirrored half the time, shifted, gain and
    gamma changed, some noise. gap_noise: (n,) the spread (eye distances) of the error added to each
    face's three inner-lip gaps (one part shared by the three, half as much each alone; a gap stays
    at 0 or more), or None."""
    import torch
    import torch.nn.functional as F
    n = x.shape[0]
    if gap_noise is not None:
        g = slice(SHAPE.index("g0"), SHAPE.index("g2") + 1)
        err = gap_noise.reshape(n, 1) * (torch.randn(n, 1, generator=gen) + 0.5 * torch.randn(n, 3, generator=gen))
        s[:, g] = (s[:, g] + err).clamp(min=0)
    flip = torch.rand(n, generator=gen) < 0.5
    x[flip] = x[flip].flip(-1)
    s[flip] = s[flip][:, MIRRORED]
    padded = F.pad(x, (SHIFT, SHIFT, SHIFT, SHIFT), mode="replicate")
    dx = torch.randint(0, 2 * SHIFT + 1, (n,), generator=gen)
    dy = torch.randint(0, 2 * SHIFT + 1, (n,), generator=gen)
    x = torch.stack([padded[i, :, dy[i]:dy[i] + HEIGHT, dx[i]:dx[i] + WIDTH] for i in range(n)])
    gain = torch.exp(torch.randn(n, 1, 1, 1, generator=gen) * 0.2)
    gamma = torch.exp(torch.randn(n, 1, 1, 1, generator=gen) * 0.25)
    x = 255.0 * (x / 255.0).clamp(0, 1) ** gamma * gain
    x = x + torch.randn(x.shape, generator=gen) * torch.rand(n, 1, 1, 1, generator=gen) * 6.0
    return x.clamp(0, 255), s


def scores(net, cuts, shape):
    """The network's probabilities for (n, h, w) uint8 cuts and their (n, len(SHAPE)) numbers."""
    import torch
    from vela_train.landmark_net import standardise
    net.eval()
    out = []
    with torch.no_grad():
        for i in range(0, len(cuts), 512):
            x = standardise(torch.from_numpy(cuts[i:i + 512].copy()).float().unsqueeze(1))
            out.append(torch.sigmoid(net(x, torch.from_numpy(shape[i:i + 512]))).numpy().ravel())
    return np.concatenate(out) if out else np.zeros(0)


def export_checked(net, cuts, shape, path):
    """ONNX for OpenCV's dnn (opset 11): inputs 'cut' (1, 1, h, w) standardised pixels and 'shape'
    (1, len(SHAPE)), output 'logit' (1, 1). Read back by OpenCV's dnn; returns the largest
    difference from torch."""
    import torch
    from vela_train.landmark_net import standardise
    net.eval()
    torch.onnx.export(net, (torch.zeros(1, 1, HEIGHT, WIDTH), torch.zeros(1, len(SHAPE))), path, opset_version=11,
                      input_names=["cut", "shape"], output_names=["logit"], do_constant_folding=True)
    reader = cv2.dnn.readNetFromONNX(path)
    x = standardise(torch.from_numpy(cuts.copy()).float().unsqueeze(1))
    with torch.no_grad():
        want = net(x, torch.from_numpy(shape)).numpy()
    worst = 0.0
    for i in range(len(cuts)):
        reader.setInput(x[i:i + 1].numpy(), "cut")
        reader.setInput(shape[i:i + 1], "shape")
        worst = max(worst, float(np.abs(reader.forward() - want[i:i + 1]).max()))
    return worst


def train(cuts, shape, target, weight, epochs, gen, watch, gap_noise=None):
    """The network fitted to `target` (0 .. 1) with per-face `weight`; `watch(net, epoch, loss)` is
    called after each epoch; gap_noise: per-face spread of the error added to the inner-lip gaps
    while training (augment), or None."""
    import torch
    from torch import nn
    from vela_train.landmark_net import standardise
    net = make_net(shape.mean(0), shape.std(0) + 1e-3)
    xt = torch.from_numpy(cuts.copy()).float().unsqueeze(1)
    st = torch.from_numpy(shape)
    yt = torch.from_numpy(target.astype(np.float32))
    wt = torch.from_numpy(weight.astype(np.float32))
    nt = None if gap_noise is None else torch.from_numpy(gap_noise.astype(np.float32))
    n, batch = len(yt), 64
    steps = epochs * ((n + batch - 1) // batch)
    optimiser = torch.optim.AdamW(net.parameters(), lr=2e-3, weight_decay=1e-3)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=3e-3, total_steps=steps, pct_start=0.2)
    loss_fn = nn.BCEWithLogitsLoss(reduction="none")
    for epoch in range(1, epochs + 1):
        net.train()
        order = torch.randperm(n, generator=gen)
        total = 0.0
        for i in range(0, n, batch):
            idx = order[i:i + batch]
            x, s = augment(xt[idx].clone(), st[idx].clone(), gen, None if nt is None else nt[idx])
            loss = (loss_fn(net(standardise(x), s).squeeze(1), yt[idx]) * wt[idx]).sum() / wt[idx].sum()
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
            schedule.step()
            total += float(loss) * len(idx)
        watch(net, epoch, total / n)
    return net


def main():
    # One thread: a run gives the same network again.
    parser = torch_trainer.parser(__doc__, paths.verdict_tool(), "copy the network to models/mouth_net.onnx, write the card",
                                  threads=1)
    parser.add_argument("--truth", choices=("gap", "agree", "labels"), default="gap",
                        help="the training truth of the other sets' faces (300-W faces: always their hand points' gap)")
    parser.add_argument("--soft", type=float, default=0.0,
                        help="train on sigmoid((gap - 0.08) / SOFT) where a gap gives the truth (0: open or closed)")
    parser.add_argument("--more", action="store_true",
                        help="also train on the train split's other faces that have the teacher's points but no hand "
                             "label (with --truth gap)")
    parser.add_argument("--hand-weight", type=float, default=4.0,
                        help="how many faces a 300-W training face weighs (its truth is from hand points)")
    parser.add_argument("--studio-weight", type=float, default=10.0,
                        help="the FRL neutral train portraits join the training faces as closed mouths, each "
                             "weighing this many faces (0: not trained on)")
    parser.add_argument("--gap-noise", type=float, default=GAP_NOISE,
                        help="while training, move the 300-W faces' three inner-lip gaps by an error of this spread "
                             "(eye distances): our landmarks place the lips of the faces they learnt from better than "
                             "those of faces they never saw (0: none)")
    parser.add_argument("--seed", type=int, default=SEED)
    parser.add_argument("--members", type=int, default=1,
                        help="train this many networks (seeds SEED, SEED + 1, ...; each the network that seed "
                             "alone gives) and keep the mean of their logits as one network")
    args = parser.parse_args()
    from sklearn.metrics import roc_auc_score

    started = time.time()
    rows = catalogue_io.catalogue()
    teacher_rows = {r["key"]: r for r in catalogue_io.read_rows(catalogue_io.TEACHER)}
    items = faces(rows, teacher_rows)
    measured, cuts = measure(items, args.tool)
    if args.more:
        more = teacher_faces(rows, teacher_rows, {catalogue_io.row_key(f.row) for f in items})
        measured_more, cuts_more = measure(more, args.tool, os.path.join(OUT, "more"))
        items, measured, cuts = items + more, measured + measured_more, np.concatenate([cuts, cuts_more])
    keep = np.array([m["status"] == "ok" and m["s0"] != "" for m in measured])
    ok = [(f, m) for f, m, k in zip(items, measured, keep) if k]
    print(f"faces: {len(items)}; measured (face, eyes and landmarks found): {len(ok)}", flush=True)
    cuts = cuts[keep]
    shape = np.array([[float(m[k]) for k in SHAPE] for _, m in ok], np.float32)
    group = np.array([f.group for f, _ in ok])
    split = np.array([f.split for f, _ in ok])
    gap = np.array([f.gap for f, _ in ok])
    label = np.array([-1 if f.label is None else int(f.label) for f, _ in ok])
    rule = np.array([float(m["mouth_open"]) for _, m in ok])   # our landmarks' inner-lip gap
    taught = np.array([truth(f, args.truth) for f, _ in ok], dtype=object)
    w300, others, frl = group == W300, group == OTHERS, group == FRL

    fit = (split == "train") & (taught != None)   # noqa: E711
    if args.studio_weight <= 0:
        fit &= ~frl
    target = np.array([float(t) if t is not None else 0.0 for t in taught])
    if args.soft > 0:
        soft = fit & ~frl & ~np.isnan(gap) & ((group == W300) | (args.truth != "labels"))
        target[soft] = 1 / (1 + np.exp(-(gap[soft] - OPEN_GAP) / args.soft))
    weight = np.where(frl, args.studio_weight, np.where(w300, args.hand_weight, 1.0))

    # Validation: the 300-W faces by their hand points decide; the other sets' faces by the
    # teacher's gap and by their hand labels are watched.
    v300 = w300 & (split == "val")
    y300 = gap > OPEN_GAP
    vteach = others & (split == "val") & ~np.isnan(gap)
    vlab = others & (split == "val") & (label >= 0)

    def found_at(p, k, y):
        return np.mean(p[k][y[k]] > alarm_limit(p[k], y[k]))

    def watch(net, epoch, loss):
        p = np.zeros(len(ok))
        k = v300 | vteach | vlab
        p[k] = scores(net, cuts[k], shape[k])
        print(f"epoch {epoch}: loss {loss:.4f}; validation found at <= {MOST_ALARMS:.0%} false alarms: 300-W "
              f"{found_at(p, v300, y300):.1%} (AUC {roc_auc_score(y300[v300], p[v300]):.4f}), other sets by the "
              f"teacher's gap {found_at(p, vteach, y300):.1%}, by hand labels {found_at(p, vlab, label == 1):.1%}; "
              f"{time.time() - started:.0f} s", flush=True)

    nets, member_p = [], []
    for seed in range(args.seed, args.seed + args.members):
        gen = torch_trainer.seeded_torch(seed, args.threads)
        noise = np.where(w300, args.gap_noise, 0.0)[fit] if args.gap_noise > 0 else None
        nets.append(train(cuts[fit], shape[fit], target[fit], weight[fit], args.epochs, gen, watch, noise))
        member_p.append(scores(nets[-1], cuts, shape))
        if args.members > 1:
            q = member_p[-1]
            print(f"seed {seed}: 300-W validation found at <= {MOST_ALARMS:.0%} false alarms "
                  f"{found_at(q, v300, y300):.1%} (AUC {roc_auc_score(y300[v300], q[v300]):.4f}); {time.time() - started:.0f} s",
                  flush=True)
    net = nets[0] if args.members == 1 else averaged(nets)
    p = scores(net, cuts, shape)
    # Rounded up to two decimals, as src/measure/requirements.cpp keeps it.
    limit = float(np.ceil(alarm_limit(p[v300], y300[v300]) * 100 - 1e-9) / 100)
    rule_limit = alarm_limit(rule[v300], y300[v300])
    t300 = w300 & (split == "test")
    n_fit = fit & ~frl
    lines = [f"Measured at {report.commit_id()}: {len(ok)} of {len(items)} faces measured (face, eyes and landmarks "
             f"found); trained on {n_fit.sum()} faces of the train split ({(n_fit & w300).sum()} 300-W by their hand "
             f"points, {(n_fit & others).sum()} of other sets by " +
             {"gap": "the teacher's points", "agree": "the teacher's points where they agree with the hand label",
              "labels": "their hand labels"}[args.truth] +
             f"; {int(np.sum(target[n_fit] > 0.5))} open" + (f", targets sigmoid((gap - 0.08) / {args.soft:g})"
                                                              if args.soft > 0 else "") + ")"
             + (f" and the {(fit & frl).sum()} FRL neutral train portraits (closed, each weighing "
                f"{args.studio_weight:g} faces)" if args.studio_weight > 0 else "") +
             f", {args.epochs} epochs, " + (f"seed {args.seed}." if args.members == 1 else
                                            f"{args.members} networks (seeds {args.seed}–{args.seed + args.members - 1}) "
                                            f"kept as one, the mean of their logits."),
             "",
             f"Limits chosen on the 300-W validation faces ({v300.sum()}, {y300[v300].sum()} open by their hand points), "
             f"each the least that flags at most {MOST_ALARMS:.0%} of the closed mouths: network {limit:.2f} (in steps "
             f"of 0.01; {np.mean(p[v300][y300[v300]] > limit):.1%} found, AUC "
             f"{roc_auc_score(y300[v300], p[v300]):.4f}), our landmarks' inner-lip gap {rule_limit:.3f} "
             f"({np.mean(rule[v300][y300[v300]] > rule_limit):.1%} found, AUC {roc_auc_score(y300[v300], rule[v300]):.4f}).",
             "",
             f"| test faces, truth | open | closed | landmark gap > {rule_limit:.3f} | network > {limit:.2f} |",
             "|---|---|---|---|---|"]
    if args.members > 1:   # before the test table's heading
        extra = [f"The {args.members} networks alone and averaged, on the validation faces (each at its own limit: the "
                  f"least that flags at most {MOST_ALARMS:.0%} of the closed 300-W validation mouths, unrounded):", "",
                  "| network | 300-W: found, AUC | other sets, teacher's gap: found / false alarms | hand labels | "
                  "FRL neutral train / val read open |", "|---|---|---|---|---|"]
        for name, q in [(f"seed {args.seed + i}", member_p[i]) for i in range(args.members)] + [("averaged", p)]:
            at = alarm_limit(q[v300], y300[v300])
            extra.append(f"| {name} | {np.mean(q[v300][y300[v300]] > at):.1%}, {roc_auc_score(y300[v300], q[v300]):.4f} | "
                         f"{' / '.join(rates(q[vteach] > at, y300[vteach]))} | {' / '.join(rates(q[vlab] > at, label[vlab] == 1))} | "
                         f"{np.sum(frl & (split == 'train') & (q > at))} / {np.sum(frl & (split == 'val') & (q > at))} |")
        lines[-2:-2] = extra + [""]
    rules = (rule > rule_limit, p > limit)
    tables = ((W300 + ", hand points' gap > 0.08 (the truth that decides)", t300, y300),
              ("other sets, teacher's gap > 0.08", others & (split == "test") & ~np.isnan(gap), y300),
              ("other sets, hand labels (t, o open)", others & (split == "test") & (label >= 0), label == 1))
    for name, k, y in tables:
        lines.append(f"| {name} | {y[k].sum()} | {(~y[k]).sum()} | "
                     + " | ".join(" / ".join(rates(r[k], y[k])) for r in rules) + " |")
    lines += ["", f"(found / false alarms.) Area under the curve on the 300-W test faces: landmark gap "
              f"{roc_auc_score(y300[t300], rule[t300]):.4f}, network {roc_auc_score(y300[t300], p[t300]):.4f}.", ""]
    lines += ["FRL neutral frontal portraits (compliant, counted closed) read open:", "",
              "| split | portraits | landmark gap | network |", "|---|---|---|---|"]
    for s in ("train", "val", "test"):
        k = frl & (split == s)

        def named(flags):
            ids = [catalogue_io.row_key(ok[i][0].row).split("/")[-1].split(".")[0] for i in np.flatnonzero(k & flags)]
            return f"{len(ids)}" + (f" ({', '.join(ids)})" if ids else "")
        lines.append(f"| {s} | {k.sum()} | " + " | ".join(named(r) for r in rules) + " |")
    lines += ["", "The two truths near the limit (all splits): the share of mouths the labellers call open (t, o), by "
              "the inner-lip gap of the points, on the faces that have both:", "",
              "| points | 0–0.04 | 0.04–0.08 | 0.08–0.12 | over 0.12 | agree at 0.08 |", "|---|---|---|---|---|---|"]
    for name, g in ((W300 + " hand points", W300), ("other sets, teacher's points", OTHERS)):
        both = [(f.gap, f.label) for f in items if f.group == g and f.label is not None and not np.isnan(f.gap)]
        b = np.array(both, float).reshape(-1, 2)
        cells = []
        for lo, hi in ((0.0, 0.04), (0.04, 0.08), (0.08, 0.12), (0.12, 9.0)):
            k = (b[:, 0] >= lo) & (b[:, 0] < hi)
            cells.append(f"{b[k, 1].mean():.0%} of {k.sum()}")
        lines.append(f"| {name} | " + " | ".join(cells) + f" | {np.mean((b[:, 0] > OPEN_GAP) == (b[:, 1] > 0)):.1%} of "
                     f"{len(b)} |")
    run = (f"{args.truth}_soft{args.soft:g}_more{int(args.more)}_studio{args.studio_weight:g}_hand{args.hand_weight:g}"
           + (f"_gapnoise{args.gap_noise:g}" if args.gap_noise > 0 else "") + (f"_seed{args.seed}" if args.seed != SEED else "") + (f"_members{args.members}" if args.members > 1 else ""))
    onnx_path = os.path.join(OUT, f"mouth_net_{run}.onnx")
    np.save(os.path.join(OUT, f"scores_{run}.npy"),
            np.stack([p, gap, label, (split == "train") * 1 + (split == "val") * 2 + (split == "test") * 3,
                      w300 * 1 + others * 2 + frl * 3, rule] + (member_p if args.members > 1 else [])))
    print("\n".join(lines), flush=True)
    diff = export_checked(net, cuts[v300][:300], shape[v300][:300], onnx_path)
    lines += ["", f"ONNX {os.path.getsize(onnx_path) / 1e3:.0f} kB; OpenCV's dnn against torch on {min(300, v300.sum())} "
              f"validation cuts: at most {diff:.2g} (logit)."]
    text = "\n".join(lines)
    print(lines[-1])
    print()
    if diff > 1e-3:
        sys.exit("the exported network does not reproduce torch: not installed")
    if args.install:
        subprocess.run(["cp", onnx_path, MODEL], check=True)
        report.replace_section("figures mouth_net", text)
        print(f"wrote {MODEL} and the card's figures (limit {limit:.2f}: mouth_closed.score in "
              f"src/measure/requirements.cpp and docs/requirements.md)")
    print(f"total {time.time() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
