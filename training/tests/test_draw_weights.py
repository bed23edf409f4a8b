"""How often the landmark trainers draw each training crop (landmarks.draw_weights, shared by the
first stage and the part networks). Run: /usr/bin/python3 -m unittest discover -s training/tests"""
import csv
import os
import sys
import tempfile
import unittest
from unittest import mock

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import landmarks  # noqa: E402


def face(nose_x):
    """68 points: the eyes at x 0 and 1, the jaw's ends at -0.5 and 1.5, the nose tip at nose_x."""
    p = np.zeros((68, 2))
    p[42:48, 0] = 1.0
    p[0, 0], p[16, 0], p[30, 0] = -0.5, 1.5, nose_x
    return p


class DrawWeights(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        faces = [("a", "/data/300w_afw_helen/afw/1.jpg", face(0.5), "hand"),      # frontal, hand points
                 ("b", "/data/300w_afw_helen/helen/2.jpg", face(1.3), "hand"),    # turned, hand points
                 ("c", "/data/lfw/x/3.jpg", face(1.3), "teacher:lfw")]            # turned, teacher points
        landmarks.write_point_list(os.path.join(self.dir.name, "train.list.csv"), faces)
        # Crops in the crop tool's order: each crop's face by its row in the list.
        self.crop_faces = [2, 0, 1, 1, 0, 2]
        with open(os.path.join(self.dir.name, "train.csv"), "w", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["row", "face", "frame"])
            for i, k in enumerate(self.crop_faces):
                w.writerow([i, k, "eye"])

    def tearDown(self):
        self.dir.cleanup()

    def test_each_crop_weighs_as_its_face(self):
        # (hand weight, turned weight) -> the weight of faces a (frontal hand), b (turned hand),
        # c (turned, teacher: never counted as turned).
        cases = {(1, 1): None, (2, 1): (2, 2, 1), (1, 3): (1, 3, 1), (2, 3): (2, 6, 1)}
        with mock.patch.object(landmarks, "OUT", self.dir.name):
            for (hand, turned), want in cases.items():
                with self.subTest(hand=hand, turned=turned):
                    got = landmarks.draw_weights("train", "train", hand, turned)
                    if want is None:
                        self.assertIsNone(got)
                    else:
                        np.testing.assert_array_equal(got, [want[k] for k in self.crop_faces])


if __name__ == "__main__":
    unittest.main()
