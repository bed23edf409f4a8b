"""What the sample builders share: seeded draws that depend only on names (never on file or
call order), and the test whether a box sits on a face with known eyes."""
import hashlib
from typing import NamedTuple

import numpy as np


def unit_hash(*parts):
    """A number in [0, 1) fixed by the parts (joined with "/"): the order of a seeded draw."""
    return int.from_bytes(hashlib.sha256("/".join(map(str, parts)).encode()).digest()[:8], "big") / 2.0 ** 64


def rng_for(*parts):
    """A numpy generator seeded by the parts: the same names give the same stream."""
    return np.random.default_rng(int(unit_hash(*parts) * 2 ** 63))


class FaceBoxBounds(NamedTuple):
    """Where a box (x, y, w, h) must sit on a face with known eyes: both eyes inside, its width
    between min_width and max_width eye distances, the eye midpoint at most centre_offset of the
    width from the box's centre column and between the rows eye_row_top and eye_row_bottom
    (shares of the height from the top)."""
    min_width: float
    max_width: float
    centre_offset: float
    eye_row_top: float
    eye_row_bottom: float


# A cascade candidate on the face: the bounds hold 98 % of the cascade's boxes on
# hand-annotated faces, with a margin.
CANDIDATE_ON_FACE = FaceBoxBounds(1.8, 4.0, 0.1, 0.25, 0.5)
# The cascade's box taken as the face box of a check sample: looser, so that the analysis' own
# box is kept wherever it plausibly holds the face.
CASCADE_BOX_ON_FACE = FaceBoxBounds(1.4, 3.6, 0.18, 0.12, 0.58)


def on_face(box, left, right, bounds):
    """True when the box sits on the face with these eyes (numpy points) within the bounds."""
    x, y, w, h = box
    d = np.linalg.norm(right - left)
    mid = (left + right) / 2
    inside = all(x <= p[0] < x + w and y <= p[1] < y + h for p in (left, right))
    return (inside and bounds.min_width * d <= w <= bounds.max_width * d
            and abs(mid[0] - (x + w / 2)) <= bounds.centre_offset * w
            and y + bounds.eye_row_top * h <= mid[1] <= y + bounds.eye_row_bottom * h)
