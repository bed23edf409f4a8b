"""A landmark network rebuilt from its exported file (batch norms folded into the convolutions)
to be trained further. Run: /usr/bin/python3 -m unittest discover -s training/tests"""
import os
import sys
import tempfile
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from vela_train import landmark_net  # noqa: E402

SIZE, WIDTH, POINTS = 32, 4, 5


class RebuiltFromExport(unittest.TestCase):
    def setUp(self):
        torch.manual_seed(4)
        self.net = landmark_net.LandmarkNet(SIZE, WIDTH, POINTS)
        # Batch norms far from their starting values, so that folding them changes the weights.
        with torch.no_grad():
            for m in self.net.features:
                if isinstance(m, torch.nn.BatchNorm2d):
                    m.running_mean.uniform_(-1, 1)
                    m.running_var.uniform_(0.2, 3)
                    m.weight.uniform_(0.5, 2)
                    m.bias.uniform_(-0.5, 0.5)
        self.crops = np.random.default_rng(5).integers(0, 256, (64, SIZE, SIZE), dtype=np.uint8)
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "net.onnx")
        landmark_net.export(self.net, SIZE, self.path)

    def tearDown(self):
        self.dir.cleanup()

    def test_rebuilt_network_gives_the_exported_points_in_evaluation_and_training(self):
        rebuilt, diff = landmark_net.from_exported(self.path, SIZE, WIDTH, POINTS, self.crops)
        self.assertLess(diff, 1e-3)
        x = landmark_net.standardise(torch.from_numpy(self.crops).float().unsqueeze(1))
        with torch.no_grad():
            want = self.net.eval()(x).numpy()
            np.testing.assert_allclose(rebuilt.eval()(x).numpy(), want, atol=1e-3)
            # Training mode reads the batch's own statistics: the same crops, the same points.
            np.testing.assert_allclose(rebuilt.train()(x).numpy(), want, atol=1e-3)

    def test_another_shape_is_refused(self):
        for size, width, points in ((SIZE, WIDTH, POINTS + 1), (SIZE, 2 * WIDTH, POINTS), (2 * SIZE, WIDTH, POINTS)):
            with self.subTest(size=size, width=width, points=points), self.assertRaises(ValueError):
                landmark_net.from_exported(self.path, size, width, points, np.zeros((4, size, size), np.uint8))


if __name__ == "__main__":
    unittest.main()
