"""Face geometry from landmark sets, in 0-based pixel coordinates of the image.

"Left" and "right" are the image's left and right. On the 68-point (iBUG) scheme the image-left
eye is points 37-42 (1-based), the image-right eye 43-48, the outer lip 49-60, the inner lip
61-68 and the nose base point 34.
"""
import numpy as np

LEFT_EYE = list(range(36, 42))    # 0-based indices into the 68 points
RIGHT_EYE = list(range(42, 48))
OUTER_LIP = list(range(48, 60))
NOSE_BASE = 33
# Inner-lip pairs (upper, lower) whose distances measure the mouth opening: 62/68, 63/67, 64/66.
INNER_LIP_PAIRS = [(61, 67), (62, 66), (63, 65)]


def read_pts(path):
    """Reads a 300-W .pts file and returns a 68 x 2 array in 0-based pixel coordinates."""
    with open(path) as f:
        text = f.read()
    body = text[text.index("{") + 1:text.index("}")]
    values = np.array(body.split(), dtype=np.float64).reshape(-1, 2)
    if values.shape[0] != 68:
        raise ValueError(f"{path}: {values.shape[0]} points, expected 68")
    return values - 1.0   # the files count pixels from 1


def read_tem(path):
    """Reads a WebMorph .tem template: the point list (0-based pixels), as an n x 2 array."""
    with open(path) as f:
        lines = f.read().split("\n")
    n = int(lines[0].strip())
    return np.array([[float(v) for v in lines[1 + i].split()[:2]] for i in range(n)], dtype=np.float64)


def face_geometry(points68):
    """Eye centres, mouth centre, nose base, eye distance and mean inner-lip gap of 68 points."""
    p = np.asarray(points68, dtype=np.float64)
    left = p[LEFT_EYE].mean(axis=0)
    right = p[RIGHT_EYE].mean(axis=0)
    eye_distance = float(np.linalg.norm(right - left))
    gap = float(np.mean([np.linalg.norm(p[a] - p[b]) for a, b in INNER_LIP_PAIRS]))
    return {
        "eye_left": left,
        "eye_right": right,
        "mouth": p[OUTER_LIP].mean(axis=0),
        "nose": p[NOSE_BASE].copy(),
        "eye_distance": eye_distance,
        "inner_gap": gap,
    }


def worst_eye_error(found_left, found_right, true_left, true_right):
    """The larger of the two eye errors divided by the true eye distance."""
    tl, tr = np.asarray(true_left, float), np.asarray(true_right, float)
    d = np.linalg.norm(tr - tl)
    e = max(np.linalg.norm(np.asarray(found_left, float) - tl),
            np.linalg.norm(np.asarray(found_right, float) - tr))
    return float(e / d)
