"""The mouth-window network (885-4-1): windows of the mouth patch the library cuts below the
eyes (vela_features mouth-windows), the eyes jittered as the eye search would miss them. The
mouth's confidence is the depth of its accepted area / 6, 0.5 at 3 patch pixels."""
import numpy as np

from . import face_points as fp
from .search_windows import WindowTask, inside, log_to, train_windows, write_network


MOUTH_WINDOW = (60, 30)
MOUTH_R = (4.0, 10.0)          # 53.3 px eye distance in the mouth patch; confidence 0.5 needs depth 3


def mouth_faces(faces):
    return [f for f in faces if f["mouth"] is not None]


def jittered_eyes(face, rng, sigma=0.03):
    """Integer eyes (A = image right, B = image left) moved as the eye search would miss them."""
    d = np.linalg.norm(face["right"] - face["left"])
    a = face["right"] + rng.normal(0, sigma * d, 2)
    b = face["left"] + rng.normal(0, sigma * d, 2)
    return [int(round(a[0])), int(round(a[1])), int(round(b[0])), int(round(b[1]))]


def mouth_setups(faces, copies):
    """(face index, eyes) pairs (the first copy with the true eyes rounded, further copies of
    training faces with jittered eyes), and the library's mouth region of each."""
    setups = []
    for fi, f in enumerate(faces):
        n = copies if f["split"] == "train" else 1
        for c in range(n):
            rng = fp.rng("mouth-eyes", f["key"], c)
            eyes = jittered_eyes(f, rng, 0.03 if c else 0.0)
            setups.append((fi, eyes))
    regions = fp.run_tool("mouth-regions", ["path", "scale", "ax", "ay", "bx", "by"],
                          [[faces[fi]["path"], f"{faces[fi]['scale']:.6f}"] + e for fi, e in setups], "mouth_regions")
    return setups, regions


def mouth_target(face, region):
    _, cx, cy, _, _, s, pw, ph = region
    m = (face["mouth"] - np.array([cx, cy])) * s
    return (m[0] - MOUTH_WINDOW[0] / 2, m[1] - MOUTH_WINDOW[1] / 2), (int(pw) - 60, int(ph) - 30)


MOUTH_COLUMNS = ["path", "scale", "ax", "ay", "bx", "by"]


def mouth_task(faces):
    mf = mouth_faces(faces)
    pairs, regions = mouth_setups(mf, 2)
    setups = []
    for (fi, eyes), reg in zip(pairs, regions):
        f = mf[fi]
        if reg[0] < 1:
            continue
        t, area = mouth_target(f, reg)
        if inside(t, area, 3):
            setups.append((f, [f["path"], f"{f['scale']:.6f}"] + eyes, t, area, f["split"]))

    def accepts(chosen, model):
        return fp.run_tool("mouth-accepts", MOUTH_COLUMNS, [s[1] for s in chosen], "mouth_window_mine", [model])

    return WindowTask("mouth_window", [885, 4, 1], "mouth-windows", MOUTH_COLUMNS, ["wx", "wy"], MOUTH_R, setups,
                      accepts)


def train_mouth_window(faces, log):
    log = log_to(log, "mouth_window")
    task = mouth_task(faces)
    net, metrics, check = train_windows(task, log)
    metrics["faces"] = len({id(s[0]) for s in task.setups})
    metrics["roundtrip"] = write_network("mouth_window", net, check, log)
    return metrics
