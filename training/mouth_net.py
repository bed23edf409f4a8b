#!/usr/bin/python3
"""The mouth-open network (models/mouth_net.onnx): a small CNN on the grey inner-mouth cut, with the
mouth's shape and the three inner-lip gaps joined before its last layers.

    /usr/bin/python3 training/mouth_net.py [--tool PATH] [--epochs N] [--install]

One command: the library measures the faces of the mouth-open model (training/mouth_open.py: the
same faces, truth and splits) and cuts their inner mouth (vela_verdict_rows ... CUTS.u8:
innerMouthCut, mouthShape and innerMouthFeatures of src/measure/mouth_features.cpp); the network is
trained with torch on the train split (seeded; each cut mirrored half the time, shifted up to two
pixels, its light's gain and gamma changed; one learning-rate cycle, the network after its last
epoch kept); the limit is the least that flags at most 5 % of the closed validation mouths. It is
exported to ONNX, read back by OpenCV's dnn and compared with torch, and with --install copied to
models/mouth_net.onnx and its figures written into the REPORT's mouth-open network card, beside the
logistic model's (models/mouth_open.xml) on the same faces.
"""
import os
import subprocess
import sys
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vela_train import catalogue_io, paths, report, torch_trainer  # noqa: E402
from vela_train.tool_rows import tool_rows  # noqa: E402
from mouth_open import FEATURES, MODEL as LOGISTIC_MODEL, MOST_ALARMS, alarm_limit, faces, feature_names, group_rows, \
    portrait_rows, scale_of  # noqa: E402

OUT = os.path.join(paths.WORK, "mouth_net")
MODEL = os.path.join(paths.MODELS, "mouth_net.onnx")
SEED = 20
HEIGHT, WIDTH = 24, 32   # kInnerMouthCutSize
# The numbers joined to the cut, in the network's order: mouthShape (s0 .. s4), then the three
# inner-lip gaps (the last three of innerMouthFeatures: points 61-67, 62-66, 63-65).
SHAPE = ["s0", "s1", "s2", "s3", "s4", "m240", "m241", "m242"]
MIRRORED = [0, 1, 2, 3, 4, 7, 6, 5]   # a mirrored mouth swaps the outer gaps
SHIFT = 2                             # pixels a cut may move while training


def measure(items, tool):
    """(the tool's rows, cuts (n, HEIGHT, WIDTH) uint8) for the faces, cached like mouth_open.py's."""
    listing = "path,scale\n" + "".join(f"{r['path']},{scale_of(r)}\n" for r, _, _ in items)
    rows, cuts = tool_rows(tool, listing, OUT, parts=2, cut_bytes=HEIGHT * WIDTH)
    return rows, np.frombuffer(cuts, np.uint8).reshape(len(rows), HEIGHT, WIDTH)


def logistic_scores(measured):
    """The logistic mouth-open model's (models/mouth_open.xml) probabilities for the tool's rows, the
    network's rival whichever model the tool embeds."""
    fs = cv2.FileStorage(LOGISTIC_MODEL, cv2.FILE_STORAGE_READ)
    weights, intercept = fs.getNode("weights").mat().ravel(), fs.getNode("intercept").real()
    fs.release()
    names = feature_names(measured[0], FEATURES)
    x = np.array([[float(m[k]) for k in names] for m in measured])
    return 1 / (1 + np.exp(-(x @ weights + intercept)))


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


def augment(x, s, gen):
    """x: (n, 1, h, w) float 0..255, s: (n, len(SHAPE)); mirrored half the time, shifted, gain and
    gamma changed, some noise."""
    import torch
    import torch.nn.functional as F
    n = x.shape[0]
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


def main():
    parser = torch_trainer.parser(__doc__, paths.verdict_tool(), "copy the network to models/mouth_net.onnx, write the card")
    parser.add_argument("--studio-weight", type=float, default=5.0,
                        help="the FRL neutral train portraits join the training faces as closed mouths, each "
                             "weighing this many faces (0: not trained on)")
    args = parser.parse_args()
    import torch
    from torch import nn
    from sklearn.metrics import roc_auc_score
    from vela_train.landmark_net import standardise
    gen = torch_trainer.seeded_torch(SEED, args.threads)

    started = time.time()
    items = faces(catalogue_io.catalogue())
    measured, cuts = measure(items, args.tool)
    keep = np.array([m["status"] == "ok" and m["s0"] != "" for m in measured])
    ok = [(r, y, g, m) for (r, y, g), m, k in zip(items, measured, keep) if k]
    print(f"faces: {len(items)}; measured (face, eyes and landmarks found): {len(ok)}", flush=True)
    cuts = cuts[keep]
    shape = np.array([[float(m[k]) for k in SHAPE] for _, _, _, m in ok], np.float32)
    y = np.array([v for _, v, _, _ in ok], bool)
    group = np.array([g for _, _, g, _ in ok])
    split = np.array([r["split"] for r, _, _, _ in ok])
    logistic = logistic_scores([m for _, _, _, m in ok])
    frl = group == "FRL neutral"
    train, val, test = (split == "train") & ~frl, (split == "val") & ~frl, (split == "test") & ~frl

    net = make_net(shape[train].mean(0), shape[train].std(0) + 1e-3)
    fit = train | (frl & (split == "train") & (args.studio_weight > 0))
    xt = torch.from_numpy(cuts[fit].copy()).float().unsqueeze(1)
    st = torch.from_numpy(shape[fit])
    yt = torch.from_numpy(y[fit].astype(np.float32))
    wt = torch.from_numpy(np.where(frl[fit], args.studio_weight, 1.0).astype(np.float32))
    n, batch = len(yt), 64
    steps = args.epochs * ((n + batch - 1) // batch)
    optimiser = torch.optim.AdamW(net.parameters(), lr=2e-3, weight_decay=1e-3)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=3e-3, total_steps=steps, pct_start=0.2)
    loss_fn = nn.BCEWithLogitsLoss(reduction="none")
    for epoch in range(1, args.epochs + 1):
        net.train()
        order = torch.randperm(n, generator=gen)
        total = 0.0
        for i in range(0, n, batch):
            idx = order[i:i + batch]
            x, s = augment(xt[idx].clone(), st[idx].clone(), gen)
            loss = (loss_fn(net(standardise(x), s).squeeze(1), yt[idx]) * wt[idx]).sum() / wt[idx].sum()
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
            schedule.step()
            total += float(loss) * len(idx)
        pv = scores(net, cuts[val], shape[val])
        print(f"epoch {epoch}: loss {total / n:.4f}; validation found {np.mean(pv[y[val]] > alarm_limit(pv, y[val])):.1%} "
              f"at <= {MOST_ALARMS:.0%} false alarms, AUC {roc_auc_score(y[val], pv):.4f}; "
              f"{time.time() - started:.0f} s", flush=True)

    p = scores(net, cuts, shape)
    # Rounded up to two decimals, as src/measure/requirements.cpp keeps it.
    limit = float(np.ceil(alarm_limit(p[val], y[val]) * 100 - 1e-9) / 100)
    old_limit = float(np.ceil(alarm_limit(logistic[val], y[val]) * 100 - 1e-9) / 100)
    val_found = (np.mean(p[val][y[val]] > limit), np.mean(logistic[val][y[val]] > old_limit))
    lines = [f"Measured at {report.commit_id()}: {len(ok)} of {len(items)} faces measured (face, eyes and landmarks "
             f"found; the faces and truth of the mouth-open model above); {train.sum()} training faces "
             f"({y[train].sum()} open)" + (f" and the {(fit & frl).sum()} FRL neutral train portraits (closed, each "
             f"weighing {args.studio_weight:g} faces)" if args.studio_weight > 0 else "") +
             f", {args.epochs} epochs, seed {SEED}.",
             "",
             f"Validation ({val.sum()} faces, {y[val].sum()} open), each model's limit the least (in steps of 0.01) that "
             f"flags at most {MOST_ALARMS:.0%} of the closed mouths: network {limit:.2f}, {val_found[0]:.1%} found, "
             f"AUC {roc_auc_score(y[val], p[val]):.4f}; logistic model {old_limit:.2f}, {val_found[1]:.1%} found, "
             f"AUC {roc_auc_score(y[val], logistic[val]):.4f}.",
             "",
             f"| test faces | open | closed | logistic model > {old_limit:.2f} | network > {limit:.2f} |",
             "|---|---|---|---|---|"]
    lines += group_rows(test, group, y, (logistic > old_limit, p > limit))
    lines += ["", f"(found / false alarms.) Area under the curve on all test faces: logistic model "
              f"{roc_auc_score(y[test], logistic[test]):.4f}, network {roc_auc_score(y[test], p[test]):.4f}.", "",
              "FRL neutral frontal portraits (compliant, counted closed) read open:", "",
              "| split | portraits | logistic model | network |", "|---|---|---|---|"]
    lines += portrait_rows(ok, frl, split, (logistic > old_limit, p > limit))
    onnx_path = os.path.join(OUT, "mouth_net.onnx")
    diff = export_checked(net, cuts[val][:300], shape[val][:300], onnx_path)
    lines += ["", f"ONNX {os.path.getsize(onnx_path) / 1e3:.0f} kB; OpenCV's dnn against torch on 300 validation "
              f"cuts: at most {diff:.2g} (logit)."]
    text = "\n".join(lines)
    print(text)
    print()
    np.save(os.path.join(OUT, "scores.npy"), np.stack([p, y, (split == "train") * 1 + (split == "val") * 2
                                                       + (split == "test") * 3, frl * 1]))
    if diff > 1e-3:
        sys.exit("the exported network does not reproduce torch: not installed")
    if args.install:
        if val_found[0] <= val_found[1]:
            sys.exit("the network finds no more open validation mouths than the logistic model: not installed")
        subprocess.run(["cp", onnx_path, MODEL], check=True)
        report.replace_section("figures mouth_net", text)
        print(f"wrote {MODEL} and the card's figures (limit {limit:.2f}: mouth_closed.score in "
              f"src/measure/requirements.cpp and docs/requirements.md)")
    print(f"total {time.time() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
