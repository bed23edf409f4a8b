"""The projection trainer's mirror augmentation, scatter matrices and folding of the fit into W and b. Run: /usr/bin/python3 -m unittest discover -s training/tests"""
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



class Fit(unittest.TestCase):
    def test_scatter_over_several_sample_sets_matches_one_pass(self):
        # Classes spread over several sets (as faces, mirrors and jittered copies are), sets longer
        # than one accumulation block: the same scatter as computed in one piece.
        rng = np.random.default_rng(5)
        sets = [(rng.normal(size=(n, 6)).astype(np.float32), rng.integers(0, 7, n)) for n in (5000, 3, 4100)]
        Z = np.vstack([z for z, _ in sets]).astype(np.float64)
        y = np.concatenate([l for _, l in sets])
        means = np.array([Z[y == c].mean(axis=0) for c in range(7)])
        counts = np.bincount(y, minlength=7)
        Sw, Sb = tp.scatter(sets)
        np.testing.assert_allclose(Sw, (Z - means[y]).T @ (Z - means[y]) / len(Z), rtol=1e-9, atol=1e-12)
        np.testing.assert_allclose(Sb, (means.T * counts) @ means / len(Z), rtol=1e-9, atol=1e-12)

    def test_folded_map_of_the_plain_histogram_is_the_fit_in_pca_space(self):
        # The library projects the plain histogram: W h + b must equal L' of the weighted,
        # centred PCA coordinates the fit saw, for the leading d of the basis' directions.
        rng = np.random.default_rng(6)
        V, _ = np.linalg.qr(rng.normal(size=(tp.IN_DIM, 40)))
        basis = {"scale": rng.uniform(0.5, 2.0, tp.IN_DIM).astype(np.float32),
                 "mean": rng.uniform(0, 0.1, tp.IN_DIM).astype(np.float32), "V": V.astype(np.float32)}
        L = rng.normal(size=(30, tp.OUT_DIM))
        H = rng.uniform(0, 0.2, (3, tp.IN_DIM)).astype(np.float32)
        W, b = tp.fold_into_histogram(L, basis)
        self.assertEqual((W.shape, b.shape), ((tp.OUT_DIM, tp.IN_DIM), (tp.OUT_DIM,)))
        expected = tp.coordinates(H, basis)[:, :30].astype(np.float64) @ L
        np.testing.assert_allclose(H @ W.T.astype(np.float64) + b, expected, rtol=1e-3, atol=1e-3 * np.abs(expected).max())

    def test_jitter_is_seeded_and_scales_with_the_eye_distance(self):
        faces = [{"path": "a", "eyes": [100.0, 100.0, 100.0 + d, 100.0]} for d in (40.0, 120.0)] * 500
        once, again = tp.jittered(faces, 0.05, 1), tp.jittered(faces, 0.05, 1)
        self.assertEqual([f["eyes"] for f in once], [f["eyes"] for f in again])
        self.assertNotEqual([f["eyes"] for f in once], [f["eyes"] for f in tp.jittered(faces, 0.05, 2)])
        moved = np.array([f["eyes"] for f in once]) - np.array([f["eyes"] for f in faces])
        for k, d in enumerate((40.0, 120.0)):
            self.assertAlmostEqual(moved[k::2].std() / d, 0.05, delta=0.005)
        self.assertEqual(faces[0]["eyes"], [100.0, 100.0, 140.0, 100.0])  # the input is left as it was


if __name__ == "__main__":
    unittest.main()
