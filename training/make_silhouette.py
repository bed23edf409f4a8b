#!/usr/bin/python3
"""Draws the head-and-shoulders silhouette the background check places at the eyes.

A 384 x 500 grey image: 255 background, 0 person, with an anti-aliased edge. The eye midpoint
sits at column 192, row 96, the eyes 30 pixels apart. The shape is mirror-symmetric: in row y
the person covers the columns L(y) .. 383 - L(y), with L linear between the rows of the table
below; rows 0-6 are background, and in rows 7-14 the top of the head has two lobes with the
columns N(y) .. 383 - N(y) between them background as well.

Each pixel's grey value is 255 times the background share of its area: the left and right
edges are integrated exactly along the row, the height of the pixel sampled in 32 sub-rows.
At a pixel-row centre the edge lies at L(y), so thresholding the image at 128 gives back the
table within one pixel.

Usage: make_silhouette.py [output.png]   (default: models/silhouette.png of the checkout)
"""
import os
import sys

import cv2
import numpy as np

WIDTH, HEIGHT = 384, 500
TOP_ROW = 7  # rows above are background
SUB_ROWS = 32

# (row, L): the person spans L .. 383 - L.
OUTLINE = [(7, 159), (8, 154), (11, 144), (19, 130), (27, 122), (30, 114), (45, 101), (51, 97),
           (64, 93), (111, 93), (129, 84), (151, 83), (154, 73), (156, 64), (161, 52), (165, 48),
           (170, 47), (176, 43), (181, 43), (191, 39), (201, 27), (305, 27), (322, 20), (332, 18),
           (334, 16), (340, 16), (352, 12), (499, 12)]
# (row, N): between the two lobes of the head top, N .. 383 - N is background; closed from row 15.
LOBE_GAP = [(7, 171), (8, 177), (9, 180), (10, 183), (11, 185), (12, 187), (13, 189), (14, 191),
            (15, WIDTH // 2)]


def edge(table, rows):
    """The edge column at continuous rows; a pixel row's centre (y + 0.5) takes the table's L(y)."""
    ys, xs = zip(*table)
    return np.interp(rows - 0.5, ys, xs)


def covered(left, right):
    """Per pixel column, the share of [x, x + 1) inside [left, right) (arrays of sub-rows)."""
    x = np.arange(WIDTH, dtype=np.float64)[None, :]
    return np.clip(np.minimum(x + 1, right[:, None]) - np.maximum(x, left[:, None]), 0, 1)


def silhouette():
    person = np.zeros((HEIGHT, WIDTH))
    for y in range(TOP_ROW, HEIGHT):
        rows = y + (np.arange(SUB_ROWS) + 0.5) / SUB_ROWS
        left = edge(OUTLINE, rows)
        share = covered(left, WIDTH - left)
        if y < LOBE_GAP[-1][0]:
            gap = edge(LOBE_GAP, rows)
            share -= covered(gap, WIDTH - gap)
        person[y] = share.mean(axis=0)
    return np.round(255 * (1 - person)).astype(np.uint8)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'models', 'silhouette.png')
    image = silhouette()
    assert (image == image[:, ::-1]).all(), 'the silhouette must be mirror-symmetric'
    cv2.imwrite(out, image, [cv2.IMWRITE_PNG_COMPRESSION, 9])
    print(f'{out}: {image.shape[1]} x {image.shape[0]}, {os.path.getsize(out)} bytes')


if __name__ == '__main__':
    main()
