"""Networks in the my_nn text the library embeds, and a float32 forward pass that computes what
the library's engine computes.

A my_nn text holds layer_sizes (an int matrix, input layer first), the hidden and output
activation names and, per weight layer k, size(k+1) * (size(k) + 1) numbers: the matrix
[W_k | b_k] in column-major order, so the biases are the last size(k+1) values.
"""
import numpy as np

ACTIVATIONS = ["IDENTITY", "SIGMOID", "SIGMOID_SYM", "TANH", "RELU", "RELU2"]


def activation(name, s):
    """The engine's activation functions, in single precision."""
    s = np.asarray(s, dtype=np.float32)
    if name == "SIGMOID":
        return (np.float32(1) / (np.float32(1) + np.exp(-np.clip(s, -15, 15)))).astype(np.float32)
    if name == "SIGMOID_SYM":
        a = np.exp(-np.clip(s, -15, 15)).astype(np.float32)
        return ((np.float32(1) - a) / (np.float32(1) + a)).astype(np.float32)
    if name == "TANH":
        return np.tanh(s).astype(np.float32)
    if name == "RELU":
        return np.where(s > 0, s, np.float32(0)).astype(np.float32)
    if name == "RELU2":
        with np.errstate(over="ignore"):
            return np.where(s > 20, s, np.log(np.exp(s) + np.float32(1))).astype(np.float32)
    raise ValueError(f"activation {name} is not evaluated by the engine")


class Network:
    """Layer sizes, activation names and per layer the float32 matrix [W | b]."""

    def __init__(self, sizes, hidden, output, wb):
        self.sizes = [int(v) for v in sizes]
        self.hidden = hidden
        self.output = output
        self.wb = [np.asarray(m, dtype=np.float32) for m in wb]
        if len(self.sizes) < 2 or len(self.wb) != len(self.sizes) - 1:
            raise ValueError("a network needs at least two layers and one matrix per weight layer")
        for k, m in enumerate(self.wb):
            if m.shape != (self.sizes[k + 1], self.sizes[k] + 1):
                raise ValueError(f"layer {k}: matrix {m.shape}, expected {(self.sizes[k + 1], self.sizes[k] + 1)}")
        for name in (hidden, output):
            if name not in ACTIVATIONS:
                raise ValueError(f"unknown activation {name}")

    def sums(self, x):
        """The output layer's sums s (before its activation) for the rows of x."""
        a = np.asarray(x, dtype=np.float32)
        if a.ndim == 1:
            a = a[None, :]
        if a.shape[1] != self.sizes[0]:
            raise ValueError(f"{a.shape[1]} inputs, the network takes {self.sizes[0]}")
        for m in self.wb[:-1]:
            a = activation(self.hidden, a @ m[:, :-1].T + m[:, -1])
        m = self.wb[-1]
        return a @ m[:, :-1].T + m[:, -1]

    def predict(self, x):
        """Rows of x (float32) through the network: one output row per input row."""
        return activation(self.output, self.sums(x))


def from_torch(model, hidden="RELU2", output="TANH"):
    """A Network from a torch module whose nn.Linear layers, in order, are the weight layers."""
    import torch
    layers = [m for m in model.modules() if isinstance(m, torch.nn.Linear)]
    wb = []
    for lin in layers:
        w = lin.weight.detach().cpu().numpy().astype(np.float32)
        b = lin.bias.detach().cpu().numpy().astype(np.float32) if lin.bias is not None \
            else np.zeros(w.shape[0], np.float32)
        wb.append(np.hstack([w, b[:, None]]))
    sizes = [layers[0].in_features] + [lin.out_features for lin in layers]
    return Network(sizes, hidden, output, wb)


def torch_module(sizes, hidden="RELU2", output="TANH"):
    """A torch module of the engine's shape and activations (RELU2 = softplus, linear above 20)."""
    import torch
    act = {"RELU2": lambda: torch.nn.Softplus(beta=1, threshold=20), "TANH": torch.nn.Tanh,
           "SIGMOID": torch.nn.Sigmoid, "RELU": torch.nn.ReLU}
    if hidden not in act or output not in act:
        raise ValueError("torch_module knows RELU2, TANH, SIGMOID and RELU")
    mods = []
    for k in range(len(sizes) - 1):
        mods.append(torch.nn.Linear(sizes[k], sizes[k + 1]))
        mods.append(act[output if k == len(sizes) - 2 else hidden]())
    return torch.nn.Sequential(*mods)


def _number(v):
    return f"{float(v):.9g}"   # nine significant digits give back every float32 exactly


def to_text(net, element="my_nn", per_line=8):
    """The complete storage text (root opencv_storage, one top-level element)."""
    out = ['<?xml version="1.0"?>', "<opencv_storage>", f"<{element}>",
           '  <layer_sizes type_id="opencv-matrix">', "    <rows>1</rows>",
           f"    <cols>{len(net.sizes)}</cols>", "    <dt>i</dt>",
           "    <data>", "      " + " ".join(str(v) for v in net.sizes) + "</data></layer_sizes>",
           f"  <hidden_activation_function>{net.hidden}</hidden_activation_function>",
           f"  <output_activation_function>{net.output}</output_activation_function>",
           "  <weights>"]
    for m in net.wb:
        values = m.T.reshape(-1)   # column-major: column 0 first, the bias column last
        out.append("    <_>")
        for i in range(0, len(values), per_line):
            out.append("      " + " ".join(_number(v) for v in values[i:i + per_line]))
        out[-1] += "</_>"
    out += ["  </weights>", f"</{element}>", "</opencv_storage>", ""]
    return "\n".join(out)


def from_text(text):
    """Reads a my_nn text with OpenCV's own storage parser (the same one the library uses)."""
    import cv2
    fs = cv2.FileStorage(text, cv2.FILE_STORAGE_READ | cv2.FILE_STORAGE_MEMORY)
    root = fs.getFirstTopLevelNode()
    sizes = root.getNode("layer_sizes").mat().reshape(-1).tolist()

    def act(name):
        node = root.getNode(name)
        return node.string() if node.isString() else root.getNode("activation_function").string()
    weights = root.getNode("weights")
    wb = []
    for k in range(weights.size()):
        node = weights.at(k)
        values = np.array([node.at(i).real() for i in range(node.size())], dtype=np.float32)
        rows, cols = sizes[k + 1], sizes[k] + 1
        wb.append(values.reshape(cols, rows).T)
    hidden, output = act("hidden_activation_function"), act("output_activation_function")
    fs.release()
    return Network(sizes, hidden, output, wb)
