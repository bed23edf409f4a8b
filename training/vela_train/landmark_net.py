"""The landmark network: a small convolutional regressor from a grey face frame (the library's
cutLandmarkFrame crop) to the 68 points in crop pixels, trained with torch and exported to ONNX
for OpenCV's dnn module (src/measure/landmarks.cpp).

The crop is standardised inside the network's caller the same way in both places: each crop's
pixels minus their mean, over their standard deviation (plus 1), so lighting gain and offset do
not matter. Output: 136 values, the points' x and y over the crop side."""
import time

import numpy as np
import torch
from torch import nn

# Left/right permutation of the 68 points (0-based) for mirrored faces.
MIRROR = (list(range(16, -1, -1)) + list(range(26, 16, -1)) + [27, 28, 29, 30] + [35, 34, 33, 32, 31]
          + [45, 44, 43, 42, 47, 46] + [39, 38, 37, 36, 41, 40]
          + [54, 53, 52, 51, 50, 49, 48, 59, 58, 57, 56, 55] + [64, 63, 62, 61, 60, 67, 66, 65])

# Loss weight per point: the eyes decide the eye centres and eye openness, the inner lips the
# mouth openness.
WEIGHTS = np.ones(68, np.float32)
WEIGHTS[36:48] = 3.0
WEIGHTS[60:68] = 2.0


def block(cin, cout, stride):
    return [nn.Conv2d(cin, cout, 3, stride, 1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True)]


# The second stage's parts: the points each part network gives (the eye's six, the mouth's
# twenty) and their left/right permutation when a crop is mirrored while training. Both eyes
# come as the eye on the image's left (the library mirrors the other), so eye crops are not
# mirrored while training.
PART_POINTS = {"eye": 6, "mouth": 20}
PART_MIRROR = {"eye": None, "mouth": [m - 48 for m in MIRROR[48:68]]}


def mouth_weights(inner):
    """The mouth's twenty points' loss weights: the twelve outer-lip points 1, the eight inner-lip
    points `inner` (the inner-lip gap is what the mouth's openness reads)."""
    return np.r_[np.ones(12), inner * np.ones(8)].astype(np.float32)


PART_WEIGHTS = {"eye": np.ones(6, np.float32), "mouth": mouth_weights(2)}


class LandmarkNet(nn.Module):
    """Four stages, each halving the side: a strided 3x3 convolution, then (after the first) a
    3x3 convolution at that scale. Head "linear": the last map (size/16 square) flattened into two
    linear layers giving `points` (x, y) pairs. Head "heatmap": the last map brought back up to
    size/4 (twice a 1x1 convolution doubled in side and added to the stage's own map of that
    side; then a 3x3 convolution), one map a point, each map's softmax the weights of its cells' centres: the output is
    the same (x, y) pairs over the crop side, their expected positions (integral regression)."""

    def __init__(self, size=80, width=16, points=68, head="linear"):
        super().__init__()
        w = width
        self.head_kind = head
        self.points = points
        stem = block(1, w, 2)                                       # size/2
        s4 = block(w, 2 * w, 2) + block(2 * w, 2 * w, 1)           # size/4
        s8 = block(2 * w, 4 * w, 2) + block(4 * w, 4 * w, 1)       # size/8
        s16 = block(4 * w, 8 * w, 2) + block(8 * w, 8 * w, 1)      # size/16
        if head == "linear":
            self.features = nn.Sequential(*(stem + s4 + s8 + s16))
            cells = (size // 16) ** 2
            self.head = nn.Sequential(nn.Flatten(), nn.Linear(8 * w * cells, 256), nn.ReLU(inplace=True),
                                      nn.Linear(256, 2 * points))
        elif head == "heatmap":
            self.to4, self.to8, self.to16 = nn.Sequential(*(stem + s4)), nn.Sequential(*s8), nn.Sequential(*s16)
            self.up8 = nn.Sequential(nn.Conv2d(8 * w, 4 * w, 1), nn.Upsample(scale_factor=2, mode="nearest"))
            self.up4 = nn.Sequential(nn.Conv2d(4 * w, 2 * w, 1), nn.Upsample(scale_factor=2, mode="nearest"))
            self.maps = nn.Sequential(nn.ReLU(), *block(2 * w, 2 * w, 1), nn.Conv2d(2 * w, points, 1))
            side = size // 4
            centres = (torch.arange(side, dtype=torch.float32) * 4 + 1.5) / size   # cell centres, crop pixels over the side
            grid = torch.stack([centres.repeat(side), centres.repeat_interleave(side)], 1)   # (side*side, 2): x, y
            self.register_buffer("grid", grid)
        else:
            raise ValueError(f"unknown head {head}")

    def forward(self, x):
        if self.head_kind == "linear":
            return self.head(self.features(x))
        f4 = self.to4(x)
        f8 = self.to8(f4)
        f16 = self.to16(f8)
        f8 = self.up8(f16) + f8
        f4 = self.up4(f8) + f4
        cells = self.maps(f4).reshape(-1, self.grid.shape[0])          # (n * points, cells)
        xy = torch.softmax(cells, dim=1) @ self.grid                   # (n * points, 2)
        return xy.reshape(-1, 2 * self.points)


def with_heatmap_head(net):
    """A heatmap-head network whose four stages carry the weights of `net`, a linear-head one of
    the same size and width (its head is dropped; the heatmap head starts afresh)."""
    size = int(round((net.head[1].in_features / (net.features[-3].out_channels)) ** 0.5)) * 16
    out = LandmarkNet(size, net.features[0].out_channels, net.points, "heatmap")
    layers = list(out.to4) + list(out.to8) + list(out.to16)
    for mine, theirs in zip(layers, net.features):
        mine.load_state_dict(theirs.state_dict())
    return out


def standardise(x):
    """x: (n, 1, s, s) float pixels -> each crop minus its mean over its deviation plus one."""
    m = x.mean(dim=(1, 2, 3), keepdim=True)
    sd = x.std(dim=(1, 2, 3), keepdim=True, unbiased=False)
    return (x - m) / (sd + 1.0)


def load(prefix, size, points=68):
    crops = np.fromfile(prefix + ".u8", np.uint8).reshape(-1, size, size)
    pts = np.fromfile(prefix + ".f32", np.float32).reshape(-1, points, 2)
    return crops, pts


def augment(x, y, size, gen, mirror=MIRROR):
    """Photometric changes and mirroring (with the points' permutation `mirror`; None: no
    mirroring) of a batch. x: (n, 1, s, s) float 0..255; y: (n, points, 2) crop pixels. Returns
    new tensors."""
    n = x.shape[0]
    flip = (torch.rand(n, generator=gen) < 0.5) & (mirror is not None)
    if flip.any():
        x[flip] = x[flip].flip(-1)
        yf = y[flip][:, mirror]
        yf[..., 0] = size - 1 - yf[..., 0]
        y[flip] = yf
    gain = torch.exp(torch.randn(n, 1, 1, 1, generator=gen) * 0.25)
    gamma = torch.exp(torch.randn(n, 1, 1, 1, generator=gen) * 0.3)
    x = 255.0 * (x / 255.0).clamp(0, 1) ** gamma * gain
    blur = torch.rand(n, generator=gen) < 0.3
    if blur.any():
        x[blur] = nn.functional.avg_pool2d(x[blur], 3, 1, 1, count_include_pad=False)
    noise = torch.rand(n, 1, 1, 1, generator=gen) * 8.0
    x = x + torch.randn(x.shape, generator=gen) * noise
    return x.clamp(0, 255), y


def eye_errors(pred, truth):
    """Worst-eye error over the eye distance for (n, 68, 2) arrays."""
    pl, pr = pred[:, 36:42].mean(1), pred[:, 42:48].mean(1)
    tl, tr = truth[:, 36:42].mean(1), truth[:, 42:48].mean(1)
    d = np.linalg.norm(tr - tl, axis=1)
    return np.maximum(np.linalg.norm(pl - tl, axis=1), np.linalg.norm(pr - tr, axis=1)) / d


def face_score(pred, truth):
    """The first stage's validation: (line, score) from the worst eye's error."""
    e = eye_errors(pred, truth)
    return (f"validation worst eye <= 0.05: {np.mean(e <= 0.05):.1%}, <= 0.10: {np.mean(e <= 0.10):.1%}, "
            f"mean {e.mean():.4f}", np.mean(e <= 0.05) + np.mean(e <= 0.10))


def part_score(part, frame_side):
    """A part network's validation: (line, score). Errors over the eye distance, which is the
    crop side over `frame_side` (the part frame's width in eye distances). Eye: the six points'
    mean, and the lid gap; mouth: the inner-lip gap, and the mean point error."""
    def score(pred, truth):
        d = frame_side   # crop sides -> eye distances
        if part == "eye":
            centre = np.linalg.norm(pred.mean(1) - truth.mean(1), axis=1) * d
            gap = lambda p: (np.linalg.norm(p[:, 1] - p[:, 5], axis=1) + np.linalg.norm(p[:, 2] - p[:, 4], axis=1)) / 2
            lid = np.abs(gap(pred) - gap(truth)) * d
            return (f"validation eye centre <= 0.025: {np.mean(centre <= 0.025):.1%}, <= 0.05: "
                    f"{np.mean(centre <= 0.05):.1%}, mean {centre.mean():.4f}; lid gap error mean {lid.mean():.4f}",
                    -centre.mean() - 0.5 * lid.mean())
        gap = lambda p: np.mean([np.linalg.norm(p[:, a] - p[:, b], axis=1) for a, b in ((13, 19), (14, 18), (15, 17))], 0)
        inner = np.abs(gap(pred) - gap(truth)) * d
        mean = np.linalg.norm(pred - truth, axis=2).mean() * d
        return (f"validation inner-lip gap error mean {inner.mean():.4f}, within 0.02: {np.mean(inner <= 0.02):.1%}; "
                f"mean point error {mean:.4f}", -inner.mean() - mean)
    return score


def predict(net, crops, size, batch=256, points=68):
    net.eval()
    out = []
    with torch.no_grad():
        for i in range(0, len(crops), batch):
            x = torch.from_numpy(crops[i:i + batch]).float().unsqueeze(1)
            out.append(net(standardise(x)).numpy().reshape(-1, points, 2) * size)
    return np.concatenate(out)


def learning_rates(opt, schedule, lr, epochs, steps_per_epoch):
    """The learning-rate schedule, stepped once a batch: "one-cycle" (warm up to `lr` over the
    first tenth, then down to nearly zero), "constant" (`lr` throughout) or "cyclic" (each epoch
    from `lr` down to a twentieth of it along a cosine, so that every epoch ends at a low rate)."""
    if schedule == "one-cycle":
        return torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=lr, total_steps=epochs * steps_per_epoch, pct_start=0.1)
    if schedule == "constant":
        return torch.optim.lr_scheduler.LambdaLR(opt, lambda step: 1.0)
    if schedule == "cyclic":
        return torch.optim.lr_scheduler.CosineAnnealingWarmRestarts(opt, T_0=steps_per_epoch, eta_min=lr / 20)
    raise ValueError(f"unknown learning-rate schedule {schedule}")


def refresh_batch_norms(net, crops, size, seed, mirror=MIRROR, count=4000, batch=64, augmented=True):
    """Sets every batch norm's statistics afresh from `count` training crops (uint8, (n, size,
    size)), drawn (seeded) and, when `augmented`, changed as in training: weights averaged over
    several networks do not fit any one network's statistics. The network is left in evaluation
    mode."""
    gen = torch.Generator().manual_seed(seed)
    norms = [m for m in net.modules() if isinstance(m, nn.BatchNorm2d)]
    for m in norms:
        m.reset_running_stats()
        m.momentum = None   # a plain mean over all the batches
    pick = torch.randperm(len(crops), generator=gen).numpy()[:count]
    net.train()
    with torch.no_grad():
        for i in range(0, len(pick) - batch + 1, batch):
            idx = np.sort(pick[i:i + batch])
            x = torch.from_numpy(crops[idx]).float().unsqueeze(1)
            if augmented:
                x, _ = augment(x, torch.zeros(len(idx), len(mirror) if mirror is not None else 1, 2), size, gen, mirror)
            net(standardise(x))
    for m in norms:
        m.momentum = 0.1
    return net.eval()


def average_weights(states):
    """The mean of several state dicts of one network shape (the batch norms' counters kept from
    the first); the batch-norm statistics must be set afresh (refresh_batch_norms)."""
    out = {}
    for k, v in states[0].items():
        out[k] = torch.stack([s[k].float() for s in states]).mean(0).to(v.dtype) if v.is_floating_point() else v.clone()
    return out


def train(train_prefix, val_prefix, out_pt, size=96, width=16, epochs=12, batch=64, lr=2e-3, seed=1,
          log=print, minutes=None, start=None, points=68, mirror=MIRROR, weights=WEIGHTS, score=face_score,
          sample_weights=None, threads=2, schedule="one-cycle", average=False, head="linear"):
    """Trains (from the weights in `start` when given) and keeps the epoch best on validation
    (`score(predicted, true points)` in crop pixels over the side -> (line, score)).
    `sample_weights`: how often each training crop is drawn, relative (None: each once an epoch).
    `schedule`: the learning rate's (learning_rates). `average`: keep instead the mean of the
    weights at the end of every epoch (stochastic weight averaging; batch norms set afresh), each
    epoch's own weights also written to OUT_PT.eN. `head`: the network's (LandmarkNet)."""
    torch.manual_seed(seed)
    torch.set_num_threads(threads)
    gen = torch.Generator().manual_seed(seed)
    crops, pts = load(train_prefix, size, points)
    vcrops, vpts = load(val_prefix, size, points)
    net = LandmarkNet(size, width, points, head)
    if start:
        net.load_state_dict(torch.load(start))
    opt = torch.optim.AdamW(net.parameters(), lr=lr, weight_decay=1e-4)
    sched = learning_rates(opt, schedule, lr, epochs, len(crops) // batch)
    weights = torch.from_numpy(weights).view(1, points, 1)
    best, began, step = None, time.time(), 0
    snapshots = []
    for epoch in range(epochs):
        net.train()
        if sample_weights is None:
            order = torch.randperm(len(crops), generator=gen).numpy()
        else:
            order = torch.multinomial(torch.as_tensor(sample_weights, dtype=torch.float64), len(crops), True,
                                      generator=gen).numpy()
        total = 0.0
        for i in range(0, len(order) - batch + 1, batch):
            idx = np.sort(order[i:i + batch])
            x = torch.from_numpy(crops[idx]).float().unsqueeze(1)
            y = torch.from_numpy(pts[idx]).clone()
            x, y = augment(x, y, size, gen, mirror)
            p = net(standardise(x)).view(-1, points, 2)
            loss = ((p - y / size).abs() * weights).mean()
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            step += 1
            total += loss.item()
        text, value = score(predict(net, vcrops, size, points=points) / size, vpts / size)
        log(f"epoch {epoch + 1}/{epochs}: loss {total / (len(order) // batch):.4f}; {text} "
            f"({(time.time() - began) / 60:.1f} min)")
        if average:
            snapshots.append({k: v.clone() for k, v in net.state_dict().items()})
            torch.save(snapshots[-1], f"{out_pt}.e{epoch + 1}")
            mean = LandmarkNet(size, width, points, head)
            mean.load_state_dict(average_weights(snapshots))
            refresh_batch_norms(mean, crops, size, seed, mirror)
            text, _ = score(predict(mean, vcrops, size, points=points) / size, vpts / size)
            log(f"  mean of the weights of epochs 1-{epoch + 1}: {text}")
            torch.save(mean.state_dict(), out_pt)
        elif best is None or value >= best:
            best = value
            torch.save(net.state_dict(), out_pt)
        if minutes and (time.time() - began) / 60 > minutes:
            log("time budget reached")
            break
    net.load_state_dict(torch.load(out_pt))
    return net


def export(net, size, path):
    """ONNX for OpenCV's dnn (opset 11): input 'crop' (1, 1, size, size) standardised pixels,
    output 'points' (1, 136)."""
    net.eval()
    torch.onnx.export(net, torch.zeros(1, 1, size, size), path, opset_version=11, input_names=["crop"],
                      output_names=["points"], do_constant_folding=True)


def from_exported(path, size, width, points, crops):
    """A network with the weights of an exported one, whose convolutions carry their batch norms
    folded in: each batch norm is set to its convolution's output statistics on `crops` (uint8,
    (n, size, size)), so that the network gives the exported one's points in evaluation and,
    on batches like those crops, in training too. Returns (network, largest difference against
    OpenCV's dnn reading the file, crop pixels)."""
    import cv2
    reader = cv2.dnn.readNetFromONNX(path)
    layers = [reader.getLayer(name) for name in reader.getLayerNames()]
    convs = [l.blobs for l in layers if l.type == "Convolution"]
    linears = [l.blobs for l in layers if l.type == "InnerProduct"]
    net = LandmarkNet(size, width, points)
    conv_mods = [m for m in net.features if isinstance(m, nn.Conv2d)]
    norms = [m for m in net.features if isinstance(m, nn.BatchNorm2d)]
    fc = [m for m in net.head if isinstance(m, nn.Linear)]
    shapes = [tuple(m.weight.shape) for m in conv_mods + fc]
    if [tuple(b[0].shape) for b in convs + linears] != shapes:
        raise ValueError(f"{path} does not have this network's shape")
    x = standardise(torch.from_numpy(crops).float().unsqueeze(1))
    net.eval()
    with torch.no_grad():
        h = x
        for conv, norm, (w, b) in zip(conv_mods, norms, convs):
            conv.weight.copy_(torch.from_numpy(w))
            z = conv(h)
            mean, var = z.mean((0, 2, 3)), z.var((0, 2, 3), unbiased=False)
            norm.running_mean.copy_(mean)
            norm.running_var.copy_(var)
            norm.weight.copy_(torch.sqrt(var + norm.eps))
            norm.bias.copy_(mean + torch.from_numpy(b).view(-1))
            h = torch.relu(norm(z))
        for linear, (w, b) in zip(fc, linears):
            linear.weight.copy_(torch.from_numpy(w))
            linear.bias.copy_(torch.from_numpy(b).view(-1))
    return net, round_trip(net, path, crops, size)


def round_trip(net, path, crops, size):
    """The largest difference (crop pixels) between torch and OpenCV's dnn reading the exported
    file, over the given crops: the library runs the same file through the same module."""
    import cv2
    reader = cv2.dnn.readNetFromONNX(path)
    x = standardise(torch.from_numpy(crops).float().unsqueeze(1))
    with torch.no_grad():
        want = net.eval()(x).numpy()
    worst = 0.0
    for i in range(len(crops)):
        reader.setInput(x[i:i + 1].numpy())
        worst = max(worst, float(np.abs(reader.forward() - want[i:i + 1]).max()))
    return worst * size
