"""The pose model's network as the library reads it: the standardisation folded into its first
layer, and the model text's shapes. Run: /usr/bin/python3 -m unittest discover -s training/tests"""
import os
import sys
import tempfile
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import landmarks  # noqa: E402


class PoseNetworkReading(unittest.TestCase):
    def setUp(self):
        from sklearn.neural_network import MLPRegressor
        rng = np.random.default_rng(3)
        # Inputs of very different scales and offsets, one of them constant (its deviation 0).
        self.x = rng.normal(size=(200, 6)) * [1, 10, 0.01, 3, 1, 0] + [0, 5, -2, 0, 100, 7]
        y = np.stack([self.x[:, 0] - self.x[:, 1] / 10, np.abs(self.x[:, 3])], 1)
        self.mean, self.sd = self.x.mean(0), self.x.std(0)
        self.sd[self.sd == 0] = 1
        self.net = MLPRegressor((5,), max_iter=500, random_state=1).fit((self.x - self.mean) / self.sd, y)

    def test_folded_weights_read_the_raw_points_as_the_network_reads_standardised_ones(self):
        folded = landmarks.fold_standardisation(self.net, self.mean, self.sd)
        expected = self.net.predict((self.x - self.mean) / self.sd)
        np.testing.assert_allclose(landmarks.network_reading(folded, self.x), expected, atol=1e-9)

    def test_model_text_holds_the_shapes_the_library_checks(self):
        folded = landmarks.fold_standardisation(self.net, self.mean, self.sd)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "head_angles.xml")
            landmarks.write_pose_model(np.ones((6, 2)), [1.0, 2.0], folded, path=path)
            fs = cv2.FileStorage(path, cv2.FILE_STORAGE_READ)
            shapes = {n: fs.getNode(n).mat().shape for n in
                      ("weights", "intercept", "hidden_weights", "hidden_bias", "output_weights", "output_bias")}
            read = tuple(fs.getNode(n).mat() for n in ("hidden_weights", "hidden_bias", "output_weights", "output_bias"))
            fs.release()
        self.assertEqual(shapes, {"weights": (6, 2), "intercept": (1, 2), "hidden_weights": (6, 5),
                                  "hidden_bias": (1, 5), "output_weights": (5, 2), "output_bias": (1, 2)})
        np.testing.assert_array_equal(landmarks.network_reading(read, self.x), landmarks.network_reading(folded, self.x))


if __name__ == "__main__":
    unittest.main()
