"""Seeded torch training of networks in the engine's shape (RELU2 hidden layers, tanh output).

Targets are +1 / -1. The loss is the logistic loss of the tanh output read as a probability,
(tanh(s) + 1) / 2 = sigmoid(2 s), so training sees the logit 2 s; the exported network keeps its
tanh output. Inputs are standardised while training and the scaling is folded into the first
layer on export, so the text takes the raw feature rows the library computes.
"""
import numpy as np

from . import my_nn


def seed_everything(seed):
    import random

    import torch
    random.seed(seed)
    np.random.seed(seed)
    torch.manual_seed(seed)
    torch.use_deterministic_algorithms(True)
    torch.set_num_threads(2)


def fold_standardisation(net, mean, std):
    """The network that takes raw x and computes what `net` computes on (x - mean) / std."""
    w = net.wb[0][:, :-1].astype(np.float64)
    b = net.wb[0][:, -1].astype(np.float64)
    w2 = w / std[None, :]
    b2 = b - w2 @ mean
    wb = [np.hstack([w2, b2[:, None]]).astype(np.float32)] + net.wb[1:]
    return my_nn.Network(net.sizes, net.hidden, net.output, wb)


def train(sizes, x, y, seed=1, epochs=60, batch=256, lr=1e-3, weight_decay=1e-4, class_weight=None,
          hidden="RELU2", output="TANH", x_val=None, y_val=None, log=print):
    """Trains and returns a my_nn.Network taking raw rows. y in {+1, -1}. class_weight: the
    weight of a -1 row relative to a +1 row (default: balanced)."""
    import torch
    seed_everything(seed)
    x = np.asarray(x, np.float32)
    y = np.asarray(y, np.float32)
    mean = x.mean(axis=0).astype(np.float64)
    std = x.std(axis=0).astype(np.float64)
    std[std < 1e-6] = 1.0
    xt = torch.from_numpy(((x - mean) / std).astype(np.float32))
    yt = torch.from_numpy((y > 0).astype(np.float32))
    n_pos, n_neg = float((y > 0).sum()), float((y <= 0).sum())
    if class_weight is None:
        class_weight = n_pos / max(n_neg, 1.0)
    wt = torch.where(yt > 0, torch.tensor(1.0), torch.tensor(float(class_weight)))

    model = my_nn.torch_module(sizes, hidden, output)
    body = model[:-1]   # up to the output layer's sum s; the tanh is the last module
    opt = torch.optim.Adam(model.parameters(), lr=lr, weight_decay=weight_decay)
    gen = torch.Generator().manual_seed(seed)
    loss_fn = torch.nn.BCEWithLogitsLoss(reduction="none")
    for epoch in range(epochs):
        order = torch.randperm(len(xt), generator=gen)
        total = 0.0
        for i in range(0, len(order), batch):
            idx = order[i:i + batch]
            opt.zero_grad()
            s = body(xt[idx]).squeeze(1)
            loss = (loss_fn(2 * s, yt[idx]) * wt[idx]).sum() / wt[idx].sum()
            loss.backward()
            opt.step()
            total += float(loss) * len(idx)
        if log and (epoch % 10 == 9 or epoch == epochs - 1):
            msg = f"epoch {epoch + 1}: loss {total / len(order):.4f}"
            if x_val is not None:
                out = fold_standardisation(my_nn.from_torch(model, hidden, output), mean, std).predict(x_val)[:, 0]
                yv = np.asarray(y_val)
                msg += f"; val kept {np.mean(out[yv > 0] >= 0):.4f} rejected {np.mean(out[yv <= 0] < 0):.4f}"
            log(msg)
    return fold_standardisation(my_nn.from_torch(model, hidden, output), mean, std)


def shift_output_bias(net, delta):
    """The network with delta added to the output layer's bias (moves the decision at 0)."""
    wb = [m.copy() for m in net.wb]
    wb[-1][:, -1] += np.float32(delta)
    return my_nn.Network(net.sizes, net.hidden, net.output, wb)


def train_logistic(x, y, sample_weight=None, c=10.0, max_iter=500, seed=1, log=print):
    """A one-layer tanh network (inputs-1) fitted as a logistic regression with L2 penalty on
    the raw rows, full batch with torch's L-BFGS (deterministic): minimises
    c * sum_i w_i * logloss(y_i, 2 s_i) + |W|^2 / 2, classes weighted to equal total weight.
    tanh(s) = 2 sigmoid(2 s) - 1, so the text's tanh output is the fitted probability, rescaled."""
    import torch
    seed_everything(seed)
    x = torch.from_numpy(np.asarray(x, np.float32)).double()
    pos = np.asarray(y) > 0
    w = np.ones(len(pos)) if sample_weight is None else np.asarray(sample_weight, np.float64).copy()
    w[pos] *= 0.5 * w.sum() / w[pos].sum()
    w[~pos] *= 0.5 * w.sum() / w[~pos].sum()
    wt = torch.from_numpy(w)
    yt = torch.from_numpy(pos.astype(np.float64))
    weight = torch.zeros(x.shape[1], dtype=torch.float64, requires_grad=True)
    bias = torch.zeros(1, dtype=torch.float64, requires_grad=True)
    opt = torch.optim.LBFGS([weight, bias], lr=1, max_iter=max_iter, tolerance_grad=1e-9,
                            tolerance_change=1e-12, history_size=20, line_search_fn="strong_wolfe")
    loss_fn = torch.nn.BCEWithLogitsLoss(reduction="none")

    def closure():
        opt.zero_grad()
        z = x @ weight + bias
        loss = c * (loss_fn(z, yt) * wt).sum() + 0.5 * (weight * weight).sum()
        loss.backward()
        return loss
    final = float(opt.step(closure))
    if log:
        log(f"logistic fit: objective {final:.3f}, |W| {float(weight.norm()):.2f}")
    # Logit z = 2 s: the network's sum is half the fitted logit.
    wb = np.hstack([0.5 * weight.detach().numpy(), 0.5 * bias.detach().numpy()])[None, :].astype(np.float32)
    return my_nn.Network([x.shape[1], 1], "TANH", "TANH", [wb])
