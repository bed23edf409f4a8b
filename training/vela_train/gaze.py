"""A pupil-locating teacher for the gaze labels of the eye-side classifier.

Between the dlib eye corners of each eye (68 points: image-left eye 37-42, image-right eye 43-48,
1-based) the iris is the darkest blob: inside the eye outline, shrunk a little away from the
lids, the grey image is smoothed at a fifth of the eye height and the iris centre is the
weighted centroid of the darkest quarter of its pixels. The offset of an eye is the iris centre's
position along the corner line, from -0.5 (at the image-left corner) to +0.5 (at the right
corner); 0 is a centred iris.
"""
import cv2
import numpy as np

LEFT_EYE = list(range(36, 42))
RIGHT_EYE = list(range(42, 48))


def points(taught):
    return np.array([[float(taught[f"p{i}x"]), float(taught[f"p{i}y"])] for i in range(68)])


def eye_offset(grey, outline):
    """(offset along the corner line, openness) of one eye, or None when it cannot be read."""
    left_corner, right_corner = outline[np.argmin(outline[:, 0])], outline[np.argmax(outline[:, 0])]
    width = np.linalg.norm(right_corner - left_corner)
    if width < 10:
        return None
    centre = outline.mean(axis=0)
    shrunk = centre + 0.85 * (outline - centre)
    x0, y0 = np.floor(outline.min(axis=0)).astype(int) - 2
    x1, y1 = np.ceil(outline.max(axis=0)).astype(int) + 3
    if x0 < 0 or y0 < 0 or x1 > grey.shape[1] or y1 > grey.shape[0]:
        return None
    patch = grey[y0:y1, x0:x1].astype(np.float32)
    mask = np.zeros(patch.shape, np.uint8)
    cv2.fillConvexPoly(mask, np.round(shrunk - [x0, y0]).astype(np.int32), 1)
    if mask.sum() < 12:
        return None
    height = max(1.0, np.ptp(outline[:, 1]))
    smooth = cv2.GaussianBlur(patch, (0, 0), max(0.6, height / 5))
    values = smooth[mask > 0]
    limit = np.quantile(values, 0.25)
    ys, xs = np.nonzero((mask > 0) & (smooth <= limit))
    w = (limit - smooth[ys, xs]) + 1.0
    iris = np.array([np.sum(xs * w) / np.sum(w) + x0, np.sum(ys * w) / np.sum(w) + y0])
    axis = (right_corner - left_corner) / width
    offset = float(np.dot(iris - (left_corner + right_corner) / 2, axis) / width)
    return offset, height / width


def gaze(image_grey, taught):
    """(left eye offset, right eye offset) or None."""
    p = points(taught)
    a = eye_offset(image_grey, p[LEFT_EYE])
    b = eye_offset(image_grey, p[RIGHT_EYE])
    if a is None or b is None:
        return None
    return a[0], b[0]
