"""Round trips through the library's own loaders: every exported model text, read by the C++
model check tool (training/tools/vela_modelcheck, built from the library), must reproduce the trainer's
outputs. A failure raises RoundTripError, which stops train.sh."""
import os
import subprocess
import tempfile

import numpy as np

from . import paths, rowfile

TOOL = paths.tool("vela_modelcheck")
NETWORK_TOLERANCE = 1e-4


class RoundTripError(RuntimeError):
    pass


def library_outputs(kind, text, rows, tool=TOOL):
    """The library's outputs for the rows: kind "nn" gives the network outputs, "svm" gives
    columns (label, decision value)."""
    if not os.path.exists(tool):
        raise RoundTripError(f"{tool} is not built")
    with tempfile.TemporaryDirectory() as d:
        model, inp, out = (os.path.join(d, n) for n in ("model.xml", "rows.vlr", "out.vlr"))
        with open(model, "w") as f:
            f.write(text)
        rowfile.write(inp, rows)
        subprocess.run([tool, kind, model, inp, out], check=True)
        return rowfile.read(out)


def check_network(name, text, rows, expected, tool=TOOL):
    """Returns the largest absolute difference; raises when it reaches the tolerance."""
    got = library_outputs("nn", text, rows, tool)
    expected = np.asarray(expected, dtype=np.float32).reshape(got.shape)
    diff = float(np.max(np.abs(got - expected))) if got.size else 0.0
    if not diff < NETWORK_TOLERANCE:
        raise RoundTripError(f"{name}: library outputs differ from the trainer's by {diff:.3g}")
    return diff


def check_svm(name, text, rows, expected_labels, tool=TOOL):
    """Returns the number of rows compared; raises on any differing decision."""
    got = library_outputs("svm", text, rows, tool)
    labels = got[:, 0]
    expected_labels = np.asarray(expected_labels, dtype=np.float32).reshape(-1)
    wrong = int(np.sum(labels != expected_labels))
    if wrong:
        raise RoundTripError(f"{name}: {wrong} of {len(labels)} library decisions differ from the trainer's")
    return len(labels)
