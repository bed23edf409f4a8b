"""Contact sheets: grids of face crops with a caption each, for checking labels and for hand
labelling by eye. Cells are numbered row by row from 0; the caption goes under the crop."""
import cv2
import numpy as np


def read_colour(path):
    im = cv2.imread(path, cv2.IMREAD_COLOR)
    if im is None:
        raise IOError(f"cannot read {path}")
    return im


def crop_around(image, centre, half_w, half_h, size):
    """The rectangle centre ± (half_w, half_h) scaled to size (w, h); outside is grey."""
    cx, cy = centre
    m = np.array([[size[0] / (2 * half_w), 0, size[0] / 2 - cx * size[0] / (2 * half_w)],
                  [0, size[1] / (2 * half_h), size[1] / 2 - cy * size[1] / (2 * half_h)]], np.float64)
    return cv2.warpAffine(image, m, size, flags=cv2.INTER_AREA, borderValue=(128, 128, 128))


def eye_band(image, left, right, size=(192, 96), width=1.0):
    """The band around both eyes: `width` + 1 eye distances wide, half as high."""
    left, right = np.asarray(left, float), np.asarray(right, float)
    d = max(np.linalg.norm(right - left), 1.0)
    c = (left + right) / 2
    return crop_around(image, c, (1 + width) * d / 2, (1 + width) * d / 4, size)


def face_crop(image, left, right, size=(120, 150)):
    left, right = np.asarray(left, float), np.asarray(right, float)
    d = max(np.linalg.norm(right - left), 1.0)
    c = (left + right) / 2 + np.array([0, 0.55 * d])
    return crop_around(image, c, 1.25 * d, 1.25 * d * size[1] / size[0], size)


def grid(cells, captions, columns, png):
    """Writes the cells (equal-sized colour images) with their captions as one PNG."""
    h, w = cells[0].shape[:2]
    cap_h = 16
    rows = (len(cells) + columns - 1) // columns
    sheet = np.full((rows * (h + cap_h), columns * w, 3), 255, np.uint8)
    for i, (cell, text) in enumerate(zip(cells, captions)):
        r, c = divmod(i, columns)
        y, x = r * (h + cap_h), c * w
        sheet[y:y + h, x:x + w] = cell
        cv2.rectangle(sheet, (x, y), (x + w - 1, y + h - 1), (255, 255, 255), 1)
        cv2.putText(sheet, str(text), (x + 3, y + h + 12), cv2.FONT_HERSHEY_SIMPLEX, 0.4, (0, 0, 0), 1, cv2.LINE_AA)
    cv2.imwrite(png, sheet)
