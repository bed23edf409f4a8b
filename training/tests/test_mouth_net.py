"""The mouth-open network's truth: which faces it is trained on as open or closed under each
choice, and the inner-lip gap it is stated in. Run: /usr/bin/python3 -m unittest discover -s
training/tests"""
import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import mouth_net as mn  # noqa: E402


def points(gap, eye_distance=100.0):
    """68 points with the eyes `eye_distance` apart and the inner lips `gap` pixels apart."""
    p = np.zeros((68, 2))
    p[36:42] = [0.0, 0.0]
    p[42:48] = [eye_distance, 0.0]
    for top, bottom in ((61, 67), (62, 66), (63, 65)):
        p[top] = [50.0, 120.0]
        p[bottom] = [50.0, 120.0 + gap]
    return p


class Truth(unittest.TestCase):
    def test_the_gap_is_over_the_eye_distance(self):
        self.assertAlmostEqual(mn.points_gap(points(9.0)), 0.09)
        self.assertAlmostEqual(mn.points_gap(points(9.0, eye_distance=50.0)), 0.18)

    def test_each_choice_trains_on_the_faces_it_names(self):
        row = dict(split="train")
        nan = float("nan")
        cases = [
            # what, face, expected for gap, agree, labels
            ("300-W: the hand points' gap whatever the label", mn.Face(row, mn.W300, 0.07, True), (False, False, False)),
            ("300-W open just past the limit", mn.Face(row, mn.W300, 0.081, None), (True, True, True)),
            ("the teacher's gap agrees with the label", mn.Face(row, mn.OTHERS, 0.12, True), (True, True, True)),
            ("the teacher's gap against the label", mn.Face(row, mn.OTHERS, 0.05, True), (False, None, True)),
            ("no teacher points", mn.Face(row, mn.OTHERS, nan, False), (None, None, False)),
            ("no hand label", mn.Face(row, mn.OTHERS, 0.2, None), (True, None, None)),
            ("a neutral studio portrait is closed", mn.Face(row, mn.FRL, nan, False), (False, False, False)),
        ]
        for what, face, expected in cases:
            got = tuple(mn.truth(face, kind) for kind in ("gap", "agree", "labels"))
            self.assertEqual(got, expected, what)

    def test_the_limit_flags_at_most_the_share_of_closed_mouths(self):
        # 20 closed mouths scored 0.00 .. 0.19: at most one (5 %) may lie above the limit.
        p = np.concatenate([np.arange(20) / 100, [0.5, 0.9]])
        y = np.array([False] * 20 + [True] * 2)
        limit = mn.alarm_limit(p, y)
        self.assertEqual(int(np.sum(p[~y] > limit)), 1)
        self.assertAlmostEqual(limit, 0.18)


class GapNoise(unittest.TestCase):
    def test_only_the_gaps_of_the_faces_named_move_together_and_stay_apart(self):
        import torch
        n = 400
        gen = torch.Generator().manual_seed(5)
        shape = torch.rand(n, len(mn.SHAPE), generator=gen) * 0.2 + 0.01
        noise = torch.tensor([0.0] * (n // 2) + [0.02] * (n // 2))
        cuts = torch.rand(n, 1, mn.HEIGHT, mn.WIDTH, generator=gen) * 255
        gaps = [mn.SHAPE.index(g) for g in ("g0", "g1", "g2")]
        shape[:, gaps[2]] = shape[:, gaps[0]]   # symmetric mouths: a mirrored row reads as it was
        _, moved = mn.augment(cuts, shape.clone(), gen, noise)
        others = [i for i in range(len(mn.SHAPE)) if i not in gaps]
        torch.testing.assert_close(moved[:, others], shape[:, others])
        torch.testing.assert_close(moved[: n // 2], shape[: n // 2])   # no noise asked: untouched
        change = (moved - shape)[n // 2:, gaps]
        self.assertTrue(bool((moved[:, gaps] >= 0).all()))
        self.assertTrue(0.012 < float(change.std()) < 0.035, float(change.std()))
        # One error shared by the three gaps: they move together.
        self.assertGreater(float(np.corrcoef(change[:, 0].numpy(), change[:, 2].numpy())[0, 1]), 0.5)


class Averaged(unittest.TestCase):
    def test_one_graph_the_library_reads_answers_the_mean_of_the_logits(self):
        import torch
        from vela_train.landmark_net import standardise
        torch.manual_seed(3)
        rng = np.random.default_rng(3)
        mean, scale = rng.normal(size=8).astype(np.float32), rng.uniform(0.5, 2, 8).astype(np.float32)
        nets = [mn.make_net(mean, scale) for _ in range(3)]
        with torch.no_grad():   # trained networks: their batch norms differ from the first weights
            for net in nets:
                for name, b in list(net.named_buffers()) + list(net.named_parameters()):
                    if "running" in name or b.dim() == 1 and "mean" not in name and "scale" not in name:
                        b.uniform_(0.5, 1.5)
                net.eval()
        cuts = rng.integers(0, 256, (6, mn.HEIGHT, mn.WIDTH)).astype(np.uint8)
        shape = rng.normal(size=(6, len(mn.SHAPE))).astype(np.float32)
        averaged = mn.averaged(nets)
        x, s = standardise(torch.from_numpy(cuts).float().unsqueeze(1)), torch.from_numpy(shape)
        with torch.no_grad():
            want = torch.stack([net(x, s) for net in nets]).mean(0)
            np.testing.assert_allclose(averaged(x, s).numpy(), want.numpy(), atol=1e-5)
        # Exported once, with the single network's inputs and output, OpenCV's dnn reproduces it.
        with tempfile.TemporaryDirectory() as folder:
            self.assertLess(mn.export_checked(averaged, cuts, shape, os.path.join(folder, "averaged.onnx")), 1e-4)

    def test_members_trained_on_other_faces_are_refused(self):
        ones = np.ones(len(mn.SHAPE), np.float32)
        with self.assertRaises(AssertionError):
            mn.averaged([mn.make_net(0 * ones, ones), mn.make_net(ones, ones)])


if __name__ == "__main__":
    unittest.main()
