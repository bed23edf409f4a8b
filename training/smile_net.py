#!/usr/bin/python3
"""The smile network (models/smile_net.onnx): a small CNN on the grey lower face cut in the eye frame.

    /usr/bin/python3 training/smile_net.py [--tool PATH] [--epochs N] [--studio-weight W] [--install]

One command: the library measures the faces and cuts the lower face at its own eyes
(vela_smile_crops: smileNetCut in src/measure/smile_net.cpp, one cut at the eyes found and
seeded cuts at jittered eyes), a network is trained with torch on the train split (seeded; a
random jittered cut of each face per epoch, mirrored, its light's gain and gamma changed; one
learning-rate cycle, the network after its last epoch kept), the limit is the least that flags at
most 5 % of either set's neutral validation faces; it is exported to ONNX, read back by
OpenCV's dnn and compared with torch, and with --install copied to models/smile_net.onnx. Prints
the figures for the REPORT's smile card and the limit for expression.smile.

Faces: GENKI-4K (`genki4k_smile`, its smile labels; 64 x 64 crops enlarged 4 x first) and the FRL
London portraits (`frl_london_set`, neutral_front 0, smiling_front 1), on the catalogue's
person-disjoint splits. Each FRL portrait weighs --studio-weight GENKI faces: the FRL neutral and
smiling portraits of one person differ only at the mouth and cheeks (many smiles closed-lipped),
which is what the network must learn to tell apart; GENKI's smiles are mostly open.
"""
import hashlib
import os
import subprocess
import sys
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vela_train import catalogue_io, paths, torch_trainer  # noqa: E402
from vela_train.smile_data import SCALE, faces, least_limit, print_figures  # noqa: E402

OUT = os.path.join(paths.WORK, "smile_net")
MODEL = os.path.join(paths.MODELS, "smile_net.onnx")
SEED = 20
COPIES = 9          # cuts a face: the one at the eyes found, then eight at jittered eyes
HEIGHT, WIDTH = 48, 64   # kSmileNetCutSize
NEUTRAL_ALARMS = 0.05    # the limit flags at most this share of either set's neutral validation faces


def cut(rows, tool):
    """(table rows, cuts (n, COPIES, HEIGHT, WIDTH) uint8), kept by the tool binary's and the list's contents."""
    os.makedirs(OUT, exist_ok=True)
    listing = "path,scale\n" + "".join(f"{r['path']},{SCALE[r['dataset']]}\n" for r in rows)
    with open(tool, "rb") as f:
        key = hashlib.sha256(f.read() + listing.encode() + f"{COPIES},{SEED}".encode()).hexdigest()[:16]
    table, raw = os.path.join(OUT, f"rows_{key}.csv"), os.path.join(OUT, f"cuts_{key}.u8")
    if not os.path.exists(raw):
        list_csv = os.path.join(OUT, "list.csv")
        with open(list_csv, "w") as f:
            f.write(listing)
        started = time.time()
        subprocess.run(["nice", "-n", "10", tool, list_csv, table, raw + ".part", str(COPIES), str(SEED)], check=True)
        os.replace(raw + ".part", raw)
        print(f"measured and cut {len(rows)} faces in {time.time() - started:.0f} s", flush=True)
    measured = catalogue_io.read_rows(table)
    assert len(measured) == len(rows), "the tool answered a different number of rows"
    return measured, np.fromfile(raw, np.uint8).reshape(len(rows), COPIES, HEIGHT, WIDTH)


def make_net():
    from torch import nn

    def block(cin, cout):
        return [nn.Conv2d(cin, cout, 3, 1, 1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True),
                nn.MaxPool2d(2)]

    # 48 x 64 -> 24 x 32 -> 12 x 16 -> 6 x 8 -> 3 x 4, then one logit.
    return nn.Sequential(*block(1, 16), *block(16, 32), *block(32, 48), *block(48, 64), nn.Flatten(),
                         nn.Dropout(0.3), nn.Linear(64 * 3 * 4, 1))


def augment(x, gen):
    """x: (n, 1, h, w) float 0..255; mirrored half the time, gain and gamma changed, some noise."""
    import torch
    n = x.shape[0]
    flip = torch.rand(n, generator=gen) < 0.5
    x[flip] = x[flip].flip(-1)
    gain = torch.exp(torch.randn(n, 1, 1, 1, generator=gen) * 0.2)
    gamma = torch.exp(torch.randn(n, 1, 1, 1, generator=gen) * 0.25)
    x = 255.0 * (x / 255.0).clamp(0, 1) ** gamma * gain
    x = x + torch.randn(x.shape, generator=gen) * torch.rand(n, 1, 1, 1, generator=gen) * 6.0
    return x.clamp(0, 255)


def scores(net, cuts):
    """The network's probabilities for (n, h, w) uint8 cuts."""
    import torch
    from vela_train.landmark_net import standardise
    net.eval()
    out = []
    with torch.no_grad():
        for i in range(0, len(cuts), 512):
            x = standardise(torch.from_numpy(cuts[i:i + 512]).float().unsqueeze(1))
            out.append(torch.sigmoid(net(x)).numpy().ravel())
    return np.concatenate(out) if out else np.zeros(0)


def pick_limit(p, y, data, mask):
    """The least limit (steps of 0.01) that flags at most 5 % of each set's neutral faces in mask."""
    limit = least_limit(p, y, data, mask, np.linspace(0.01, 0.99, 99), NEUTRAL_ALARMS)
    return 0.99 if limit is None else limit


def found(p, y, data, mask, limit):
    """Smiles flagged at the limit, per set, in mask."""
    return {d: float(np.mean(p[mask & (y == 1) & (data == d)] > limit)) for d in SCALE}


def export_checked(net, cuts, path):
    """ONNX for OpenCV's dnn (opset 11): input 'cut' (1, 1, h, w) standardised pixels, output
    'logit' (1, 1). Read back by OpenCV's dnn; returns the largest difference from torch."""
    import torch
    from vela_train.landmark_net import standardise
    net.eval()
    torch.onnx.export(net, torch.zeros(1, 1, HEIGHT, WIDTH), path, opset_version=11, input_names=["cut"],
                      output_names=["logit"], do_constant_folding=True)
    reader = cv2.dnn.readNetFromONNX(path)
    x = standardise(torch.from_numpy(cuts).float().unsqueeze(1))
    with torch.no_grad():
        want = net(x).numpy()
    worst = 0.0
    for i in range(len(cuts)):
        reader.setInput(x[i:i + 1].numpy())
        worst = max(worst, float(np.abs(reader.forward() - want[i:i + 1]).max()))
    return worst


def main():
    parser = torch_trainer.parser(__doc__, paths.verdict_tool("vela_smile_crops"),
                                  "copy the network to models/smile_net.onnx")
    parser.add_argument("--studio-weight", type=float, default=10.0, help="an FRL portrait weighs this many GENKI faces")
    args = parser.parse_args()
    import torch
    from torch import nn
    from vela_train.landmark_net import standardise
    gen = torch_trainer.seeded_torch(SEED, args.threads)

    started = time.time()
    rows = faces()
    measured, cuts = cut(rows, args.tool)
    ok = np.array([m["status"] == "ok" for m in measured])
    print(f"faces: {len(rows)}; measured (face and eyes found): {ok.sum()}", flush=True)
    y = np.array([r["label"] for r in rows])[ok]
    split = np.array([r["split"] for r in rows])[ok]
    data = np.array([r["dataset"] for r in rows])[ok]
    cuts = cuts[ok]
    train, val = split == "train", split == "val"
    weight = np.where(data == "frl_london_set", args.studio_weight, 1.0).astype(np.float32)

    net = make_net()
    xt = torch.from_numpy(cuts[train]).float()   # (n, COPIES, h, w)
    yt = torch.from_numpy(y[train]).float()
    wt = torch.from_numpy(weight[train])
    n = len(yt)
    batch = 64
    steps = args.epochs * ((n + batch - 1) // batch)
    optimiser = torch.optim.AdamW(net.parameters(), lr=2e-3, weight_decay=1e-3)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=3e-3, total_steps=steps, pct_start=0.2)
    loss_fn = nn.BCEWithLogitsLoss(reduction="none")
    for epoch in range(1, args.epochs + 1):
        net.train()
        order = torch.randperm(n, generator=gen)
        copy = torch.randint(0, COPIES, (n,), generator=gen)
        total = 0.0
        for i in range(0, n, batch):
            idx = order[i:i + batch]
            x = augment(xt[idx, copy[idx]].unsqueeze(1).clone(), gen)
            logit = net(standardise(x)).squeeze(1)
            loss = (loss_fn(logit, yt[idx]) * wt[idx]).sum() / wt[idx].sum()
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
            schedule.step()
            total += float(loss) * len(idx)
        p = scores(net, cuts[:, 0])
        limit = pick_limit(p, y, data, val)
        f = found(p, y, data, val, limit)
        print(f"epoch {epoch}: loss {total / n:.4f}; validation limit {limit:.2f}: GENKI smiles "
              f"{f['genki4k_smile']:.1%}, FRL smiles {f['frl_london_set']:.1%}; {time.time() - started:.0f} s", flush=True)
    print(f"limit (validation: the least that flags at most 5 % of neutral faces of each set): {limit:.2f}")
    print()
    print_figures(p, y, data, split, limit)
    onnx_path = os.path.join(OUT, "smile_net.onnx")
    diff = export_checked(net, cuts[val][:300, 0], onnx_path)
    print(f"{onnx_path}: {os.path.getsize(onnx_path) / 1e3:.0f} kB; OpenCV's dnn against torch: at most {diff:.2g} (logit)")
    np.save(os.path.join(OUT, "scores.npy"), np.stack([p, y, (split == "train") * 1 + (split == "val") * 2
                                                       + (split == "test") * 3, (data == "frl_london_set") * 1]))
    if diff > 1e-3:
        sys.exit("the exported network does not reproduce torch: not installed")
    if args.install:
        subprocess.run(["cp", onnx_path, MODEL], check=True)
        print(f"wrote {MODEL} (limit {limit:.2f}: expression.smile in src/measure/requirements.cpp)")
    print(f"total {time.time() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
