"""The projection trainer's mirror augmentation. Run: /usr/bin/python3 -m unittest discover -s training/tests"""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import train_projection as tp  # noqa: E402


def uniform_labels(image):
    """Uniform-LBP labels of the interior pixels, written out from the rule the library follows:
    bit k = neighbour k steps clockwise from east is brighter than the centre; uniform codes (at
    most two circular bit changes) numbered 1..58 in code order, others 0; a non-uniform code
    first gets its equal neighbours next to a brighter one counted as brighter."""
    img = image.astype(np.int32)
    centre = img[1:-1, 1:-1]
    shifts = [(0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1), (-1, 0), (-1, 1)]  # (dy, dx), y down
    h, w = centre.shape
    neighbours = [img[1 + dy:1 + dy + h, 1 + dx:1 + dx + w] for dy, dx in shifts]
    code = sum((n > centre).astype(np.int32) << k for k, n in enumerate(neighbours))
    equal = sum((n == centre).astype(np.int32) << k for k, n in enumerate(neighbours))
    table, nxt = np.zeros(256, np.int32), 1
    for c in range(256):
        if sum(((c >> k) & 1) != ((c >> ((k + 1) & 7)) & 1) for k in range(8)) <= 2:
            table[c] = nxt
            nxt += 1
    second = code | (equal & ((((code << 1) | (code >> 7)) & 255) | (((code >> 1) | (code << 7)) & 255)))
    labels = table[code]
    return np.where(labels == 0, table[second], labels)


def cell_histograms(image):
    labels = uniform_labels(image)
    side = labels.shape[0] // tp.GRID
    out = np.zeros((tp.GRID, tp.GRID, tp.BINS))
    for r in range(tp.GRID):
        for c in range(tp.GRID):
            cell = labels[r * side:(r + 1) * side, c * side:(c + 1) * side]
            out[r, c] = np.bincount(cell.ravel(), minlength=tp.BINS) / cell.size
    return out.ravel()


class MirrorPermutation(unittest.TestCase):
    def test_mirrored_crop_histogram_is_the_permuted_histogram(self):
        rng = np.random.default_rng(3)
        # Few grey levels, so equal neighbours (and the second chance) occur often.
        for levels in (4, 256):
            crop = rng.integers(0, levels, (128, 128))
            m = tp.mirror_permutation()
            np.testing.assert_array_equal(cell_histograms(crop[:, ::-1]), cell_histograms(crop)[m])

    def test_is_a_permutation_that_undoes_itself(self):
        m = tp.mirror_permutation()
        self.assertEqual(sorted(m.tolist()), list(range(tp.IN_DIM)))
        np.testing.assert_array_equal(m[m], np.arange(tp.IN_DIM))


if __name__ == "__main__":
    unittest.main()
