"""The pose model's network as the library reads it: the standardisation folded into its first
layer, and the model text's shapes; the appearance reading's inputs of a mirrored face.
Run: /usr/bin/python3 -m unittest discover -s training/tests"""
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
            landmarks.write_pose_model(np.ones((6, 2)), [1.0, 2.0], folded, (np.ones((906, 2)), [3.0, 4.0]), path=path)
            fs = cv2.FileStorage(path, cv2.FILE_STORAGE_READ)
            shapes = {n: fs.getNode(n).mat().shape for n in
                      ("weights", "intercept", "hidden_weights", "hidden_bias", "output_weights", "output_bias",
                       "appearance_weights", "appearance_intercept")}
            read = tuple(fs.getNode(n).mat() for n in ("hidden_weights", "hidden_bias", "output_weights", "output_bias"))
            fs.release()
        self.assertEqual(shapes, {"weights": (6, 2), "intercept": (1, 2), "hidden_weights": (6, 5),
                                  "hidden_bias": (1, 5), "output_weights": (5, 2), "output_bias": (1, 2),
                                  "appearance_weights": (906, 2), "appearance_intercept": (1, 2)})
        np.testing.assert_array_equal(landmarks.network_reading(read, self.x), landmarks.network_reading(folded, self.x))


class AppearanceInputs(unittest.TestCase):
    def test_a_mirrored_face_gives_the_inputs_of_the_mirrored_photo(self):
        # The trainer mirrors each face by flipping its crop and negating its points' x with the
        # left/right permutation; that must be what a photo mirrored left to right gives (the crop
        # is cut around the eyes, so it flips with the photo; the points move to width - 1 - x and
        # swap sides).
        from vela_train import landmark_net
        rng = np.random.default_rng(5)
        crop = rng.integers(0, 256, (landmarks.POSE_CROP, landmarks.POSE_CROP), dtype=np.uint8)
        crop = cv2.GaussianBlur(crop, (5, 5), 1.5)
        points = rng.uniform(20, 180, (68, 2))
        points[36:42] += [-40, 0]   # the eye on the image's left
        points[42:48] += [40, 0]
        width = 240
        photo_points = np.empty_like(points)
        photo_points[landmark_net.MIRROR] = np.stack([width - 1 - points[:, 0], points[:, 1]], 1)
        mirrored = landmarks.appearance_features(crop, points, mirrored=True)
        self.assertEqual(mirrored.shape, (900 + 2 * len(landmarks.POSE_POINTS),))
        np.testing.assert_allclose(mirrored, landmarks.appearance_features(np.ascontiguousarray(crop[:, ::-1]), photo_points),
                                   atol=1e-9)
        # The unmirrored inputs differ (a random face is not symmetric).
        self.assertGreater(np.abs(mirrored - landmarks.appearance_features(crop, points)).max(), 0.01)


class FrontalAnchors(unittest.TestCase):
    def test_yaw_only_anchors_move_yaw_and_leave_the_ridges_pitch_alone(self):
        # Faces whose yaw is known to be 0 but whose pitch is not: the fits must learn their yaw
        # without being taught any pitch (an anchor set's own pitch is not 0: its camera sits
        # higher or lower than GENKI's labels' zero).
        rng = np.random.default_rng(7)
        k = 2 * len(landmarks.POSE_POINTS)

        def faces(n, shift=0.0):
            x = rng.normal(size=(n, k)) + shift
            return x, np.stack([x[:, :4].sum(1) * 3 + x[:, 10], x[:, 4:8].sum(1) * 2], 1) + rng.normal(0, 1, (n, 2))
        gx, gy = faces(240)
        px, _ = faces(20)
        look = lambda x: np.hstack([np.tanh(x @ rng.normal(size=(k, 30)) / 9), x])
        # Anchors whose look differs from GENKI's (another camera), read at some yaw before.
        ax, _ = faces(60, shift=0.7)
        common = ((gx[:40], gy[:40]), (gx, gy, look(gx), look(gx)), px, (look(px), look(px)))
        before = landmarks.fit_pose_readings(*common)
        anchors = {"feats": ax, "looks": look(ax), "mirrored": look(ax), "points": 5, "look": 5}
        after = landmarks.fit_pose_readings(*common, anchors=anchors)
        for b, a in ((before[0], after[0]), (before[2], after[2])):   # the points' ridge, the look's
            np.testing.assert_allclose(a.coef_[1], b.coef_[1], atol=1e-7)
            self.assertAlmostEqual(a.intercept_[1], b.intercept_[1], places=7)
        yaw = lambda fit: np.abs(fit[3](ax, look(ax))[:, 0]).mean()
        self.assertLess(yaw(after), 0.5 * yaw(before))


class NoisyPoints(unittest.TestCase):
    """The trainer's noisy draws (pose_net.py cv --noisy) move a face's pose points and cut its
    pose frame again from the moved eyes without the photo."""

    @staticmethod
    def frame(photo, left, right):
        # The pose frame of two eye centres straight from the photo: 2.2 eye distances wide,
        # centred 0.7 eye distances below the eyes' middle, turned with the eye line.
        along = right - left
        d = np.linalg.norm(along)
        centre = (left + right) / 2 + np.array([-along[1], along[0]]) * landmarks.EYE_BOX_DROP
        k = landmarks.POSE_CROP / (landmarks.EYE_BOX_SIDE * d)
        c, s = along / d * k
        m = (landmarks.POSE_CROP - 1) / 2
        warp = np.array([[c, s, m - c * centre[0] - s * centre[1]], [-s, c, m + s * centre[0] - c * centre[1]]])
        return cv2.warpAffine(photo, warp, (landmarks.POSE_CROP, landmarks.POSE_CROP), flags=cv2.INTER_LINEAR)

    def test_moved_points_are_levelled_again_like_the_pose_features(self):
        import pose_net
        rng = np.random.default_rng(2)
        points = rng.uniform(50, 150, (68, 2))
        points[36:42] += [-30, 8]
        points[42:48] += [30, -8]
        feats, mid, angle, d = pose_net.releveled(points[landmarks.POSE_POINTS][None])
        np.testing.assert_allclose(feats[0], landmarks.pose_features(points), atol=1e-12)
        left, right = points[36:42].mean(0), points[42:48].mean(0)
        np.testing.assert_allclose([*mid[0], angle[0], d[0]],
                                   [*(left + right) / 2, np.arctan2(*(right - left)[::-1]), np.linalg.norm(right - left)])

    def test_frame_cut_again_from_the_crop_matches_the_frame_of_the_moved_eyes(self):
        import pose_net
        rng = np.random.default_rng(4)
        photo = cv2.GaussianBlur(rng.integers(0, 256, (400, 400), dtype=np.uint8), (0, 0), 3)
        left, right = np.array([170.0, 200.0]), np.array([230.0, 190.0])
        crop = self.frame(photo, left, right)
        # The eyes moved in the eye frame (eye distance 1, the eye line level); back in the photo.
        moved = np.array([[-0.5, 0.0], [0.5, 0.0]]) + [[0.04, -0.03], [0.06, 0.05]]
        along = right - left
        turn = np.array([[along[0], -along[1]], [along[1], along[0]]])
        in_photo = (left + right) / 2 + moved @ turn.T
        d = moved[1] - moved[0]
        again = pose_net.recut(crop, moved.mean(0), np.arctan2(d[1], d[0]), np.linalg.norm(d))
        expected = self.frame(photo, *in_photo)
        inner = (slice(4, -4), slice(4, -4))   # the border is replicated, not the photo's
        self.assertLessEqual(np.abs(again.astype(int) - expected)[inner].max(), 5)
        self.assertGreater(np.abs(crop.astype(int) - expected)[inner].max(), 15)   # the move is seen
        np.testing.assert_array_equal(pose_net.recut(crop, np.zeros(2), 0.0, 1.0), crop)


if __name__ == "__main__":
    unittest.main()
