"""The landmark networks' heatmap head (read by OpenCV's dnn as the library reads the linear one)
and batch norms set afresh after weights are averaged.
Run: /usr/bin/python3 -m unittest discover -s training/tests"""
import os
import sys
import tempfile
import unittest

import cv2
import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from vela_train import landmark_net  # noqa: E402

SIZE, WIDTH, POINTS = 32, 4, 6


def scrambled_norms(net):
    """Batch norms far from their starting values (identical ones would be merged on export)."""
    with torch.no_grad():
        for m in net.modules():
            if isinstance(m, torch.nn.BatchNorm2d):
                m.running_mean.uniform_(-1, 1)
                m.running_var.uniform_(0.2, 3)
                m.weight.uniform_(0.5, 2)
                m.bias.uniform_(-0.5, 0.5)
    return net


class HeatmapHead(unittest.TestCase):
    def test_opencv_reads_the_exported_network_as_torch_does_one_crop_or_both_eyes_at_once(self):
        torch.manual_seed(3)
        net = scrambled_norms(landmark_net.LandmarkNet(SIZE, WIDTH, POINTS, "heatmap")).eval()
        crops = np.random.default_rng(3).integers(0, 256, (2, SIZE, SIZE), dtype=np.uint8)
        x = landmark_net.standardise(torch.from_numpy(crops).float().unsqueeze(1))
        with torch.no_grad():
            want = net(x).numpy()
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "net.onnx")
            landmark_net.export(net, SIZE, path)
            reader = cv2.dnn.readNetFromONNX(path)
            for batch in (x[:1], x):
                with self.subTest(crops=len(batch)):
                    reader.setInput(batch.numpy())
                    got = reader.forward()
                    self.assertEqual(got.shape, (len(batch), 2 * POINTS))
                    np.testing.assert_allclose(got, want[:len(batch)], atol=1e-4)
        # Expected positions of cell centres: inside the crop, whatever the maps say.
        self.assertTrue(((want > 0) & (want < 1)).all())

    def test_started_from_a_linear_network_its_stages_carry_that_networks_weights(self):
        torch.manual_seed(4)
        linear = scrambled_norms(landmark_net.LandmarkNet(SIZE, WIDTH, POINTS)).eval()
        heat = landmark_net.with_heatmap_head(linear).eval()
        x = torch.randn(3, 1, SIZE, SIZE)
        with torch.no_grad():
            np.testing.assert_allclose(heat.to16(heat.to8(heat.to4(x))).numpy(), linear.features(x).numpy(), atol=1e-6)


class RefreshedBatchNorms(unittest.TestCase):
    def test_statistics_set_from_the_crops_give_in_evaluation_what_training_mode_gives_on_them(self):
        torch.manual_seed(5)
        net = scrambled_norms(landmark_net.LandmarkNet(SIZE, WIDTH, POINTS))
        crops = np.random.default_rng(5).integers(0, 256, (64, SIZE, SIZE), dtype=np.uint8)
        landmark_net.refresh_batch_norms(net, crops, SIZE, seed=1, mirror=None, count=64, batch=64, augmented=False)
        x = landmark_net.standardise(torch.from_numpy(crops).float().unsqueeze(1))
        with torch.no_grad():
            evaluated = net.eval()(x).numpy()
            trained = net.train()(x).numpy()
        # (the kept variance is the unbiased one: on 64 crops' 2 x 2 maps, 0.4 % above the batch's)
        np.testing.assert_allclose(evaluated, trained, atol=0.01)


if __name__ == "__main__":
    unittest.main()
