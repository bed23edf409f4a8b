"""The eye and mouth trainers' own geometry: window targets in the search's coordinates, the
sampled positions and their labels, the mouth-state rules. Run: /usr/bin/python3 -m unittest
discover -s training/tests"""
import os
import sys
import types
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from vela_train import eye_patch, eye_window, mouth_state, mouth_window, search_windows  # noqa: E402
from vela_train import face_points as fp  # noqa: E402
from vela_train import mouth_patch  # noqa: E402


class WindowTargets(unittest.TestCase):
    def test_eye_targets_follow_the_window_centres_of_both_regions(self):
        # A box of width 269 at (10, 20): crop and image share their scale. The left window
        # centre is (wx + 30, wy + 31); the mirrored right one (237 - wx, wy + 31).
        face = dict(left=np.array([94.0, 124.0]), right=np.array([194.0, 124.0]))
        t = eye_window.eye_targets(face, np.array([10, 20, 269, 269]))
        self.assertEqual(tuple(np.round(t[0], 6)), (54.0, 73.0))
        self.assertEqual(tuple(np.round(t[1], 6)), (53.0, 73.0))

    def test_crop_coordinates_scale_by_the_box(self):
        np.testing.assert_allclose(fp.to_crop([110, 120], np.array([10, 20, 538, 538]), 269), [50, 50])

    def test_mouth_target_is_the_window_whose_centre_is_on_the_mouth(self):
        # Region row: searchable, clipped (30, 134, 240, 150), scale 160 / 300, patch 128 x 80.
        region = [1, 30, 134, 240, 150, 160 / 300, 128, 80]
        t, area = mouth_window.mouth_target(dict(mouth=np.array([150.0, 209.0])), region)
        np.testing.assert_allclose(t, [34, 25])
        self.assertEqual(area, (68, 50))


class Positions(unittest.TestCase):
    def test_labels_follow_the_radii_and_stay_in_the_area(self):
        rng = np.random.default_rng(3)
        out = search_windows.positions((20.3, 30.7), (104, 145), rng, n_pos=5, n_neg=20, r_pos=6, r_neg=10)
        pos = [p for p in out if p[2] > 0]
        neg = [p for p in out if p[2] < 0]
        self.assertEqual(len(pos), 5)
        self.assertEqual(len(neg), 20)
        for x, y, label, d in out:
            self.assertTrue(0 <= x < 104 and 0 <= y < 145)
            self.assertAlmostEqual(d, np.hypot(x - 20.3, y - 30.7), places=6)
            self.assertTrue(d <= 6 if label > 0 else d >= 10)
        self.assertEqual(len({(x, y) for x, y, _, _ in pos}), 5)

    def test_a_target_outside_the_area_gives_negatives_only(self):
        out = search_windows.positions((-20, -20), (50, 40), np.random.default_rng(1), 5, 6, 3, 9)
        self.assertTrue(all(p[2] < 0 for p in out))


class NearWindows(unittest.TestCase):
    def test_near_windows_skip_the_ring_and_the_test_split(self):
        setups = [(dict(key=f"k{i}"), ["p", "1", 0, 0, 9, 9, 0], (50.2, 70.6), (104, 145), sp)
                  for i, sp in enumerate(("train", "val", "test"))]
        task = search_windows.WindowTask("eye_window", [885, 5, 1], "eye-windows", [], ["wx", "wy"], (6.0, 10.0),
                                         setups, None, near=(40, 15.0))
        rows, label, dist, split = search_windows.near_windows(task)
        self.assertEqual(set(split), {"train", "val"})
        self.assertTrue(((label > 0) == (dist <= 6)).all() and ((dist <= 6) | (dist >= 10)).all())
        self.assertTrue((dist <= 15.0 + 0.75).all())
        for r, d in zip(rows, dist):
            self.assertAlmostEqual(float(np.hypot(r[-2] - 50.2, r[-1] - 70.6)), float(d), places=5)
        self.assertGreater(int((label > 0).sum()), 10)


class MouthStates(unittest.TestCase):
    def row(self, **kw):
        r = dict(dataset="lfw", expression="", smile="", inner_gap="")
        r.update(kw)
        return r

    def test_labels_and_shape_rules(self):
        taught = lambda gap, lift: dict(status="ok", mouth_gap=str(gap), corner_lift=str(lift))
        cases = [
            (self.row(dataset="frl_london_set", expression="neutral"), None, 1),
            (self.row(dataset="frl_london_set", expression="smiling"), None, 2),
            (self.row(dataset="yalefaces", expression="happy"), None, 2),
            (self.row(dataset="yalefaces", expression="surprised"), None, 3),
            (self.row(dataset="yalefaces", expression="sad"), taught(0.01, 0.0), 1),
            (self.row(dataset="yalefaces", expression="wink"), taught(0.01, 0.0), 0),
            (self.row(dataset="genki4k_smile", smile="1"), taught(0.01, 0.0), 2),
            (self.row(dataset="genki4k_smile", smile="0"), taught(0.2, 0.15), 0),   # labelled no smile, lifted: unclear
            (self.row(), taught(0.01, 0.0), 1),
            (self.row(), taught(0.2, 0.0), 3),
            (self.row(), taught(0.2, 0.2), 2),
            (self.row(), taught(0.06, 0.0), 0),    # between closed and open
            (self.row(inner_gap="0.2"), taught(0.01, 0.0), 3),   # hand points win over the teacher's gap
            (self.row(), None, 0),
        ]
        for row, t, want in cases:
            self.assertEqual(fp.mouth_state(row, t), want, (row, t))

    def test_a_mouth_judged_by_eye_decides_over_the_shape(self):
        open_lifted = dict(status="ok", mouth_gap="0.2", corner_lift="0.2")
        for code, state, is_open in [("n", 1, 0), ("s", 2, 0), ("t", 2, 1), ("o", 3, 1), ("", 0, -1)]:
            self.assertEqual(fp.mouth_state(self.row(), open_lifted, code), state, code)
            face = types.SimpleNamespace(key="k", dataset="lfw", row=dict(inner_gap=""),
                                         teacher_value=lambda name: 0.2)
            self.assertEqual(mouth_patch.open_of(face, {"k": code}), is_open, code)
        face = types.SimpleNamespace(key="k", dataset="lfw", row=dict(inner_gap=""), teacher_value=lambda name: 0.06)
        self.assertEqual(mouth_patch.open_of(face, {}), -1)   # a gap between closed and open: unknown


class MouthStateFit(unittest.TestCase):
    def test_the_three_networks_answer_as_the_regression_with_the_neutral_raise(self):
        # Three overlapping classes: the neutral raise is needed to keep 95 % of the neutral
        # validation rows first, and the written networks must give the same answers.
        rng = np.random.default_rng(3)
        centres = np.array([[0.0, 0.0], [1.5, 0.0], [0.0, 1.5]])
        state = np.repeat([1, 2, 3], 300)
        x = (centres[state - 1] + rng.normal(0, 1.0, (len(state), 2))).astype(np.float32)
        x = np.hstack([x, rng.normal(5, 2, (len(state), 1)).astype(np.float32)])   # an offset column
        split = np.where(np.arange(len(state)) % 3 == 0, "val", "train")
        state_nets, chosen = mouth_state.fit_mouth_states(x, state, split, log=lambda m: None)
        r = np.stack([n.predict(x)[:, 0] for n in state_nets], 1)
        self.assertLess(np.abs(r).max(), 0.9999)   # no saturated, tied responses
        first, choice = mouth_state.state_choice(r, 0.0)
        va = split == "val"
        self.assertLessEqual(np.mean(~first[va & (state == 1)]), 0.05)
        self.assertGreater(chosen["shift"], 0.0)
        self.assertAlmostEqual(float(np.mean(choice[va] == state[va])), chosen["val_accuracy"], places=6)

    def test_the_raise_is_the_smallest_step_that_keeps_neutral_first(self):
        r = np.array([[0.0, 0.25, -1.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
        state = np.array([1, 1, 3])
        raise_, accuracy = mouth_state.neutral_raise(r, state, most_flagged=0.0)
        self.assertEqual(raise_, 0.3)          # 0.2 still leaves 0.2 < 0.25; a tie is not first
        self.assertAlmostEqual(accuracy, 1.0)


class EyePatchWearers(unittest.TestCase):
    def test_hand_labels_come_first_and_the_sets_marks_fill_in(self):
        def face(key, glasses="", glasses_any="", eyes="", boxes=(1,)):
            return dict(key=key, glasses=glasses, glasses_any=glasses_any, eyes=eyes, boxes=list(boxes))
        classes = {"lfw clear": 1, "lfw heavy": 2, "lfw sun": 3, "lfw none": 0, "cmu own glasses": 1,
                   "selfie not judged": -1, "cew closed clear": 1}
        cases = [
            (face("lfw clear"), 0), (face("lfw heavy"), 0), (face("lfw sun"), 1),
            (face("lfw none"), None),
            (face("cmu own glasses", glasses_any="0"), 0),
            (face("300w sun", glasses="3"), 1), (face("300w clear", glasses="2"), 0),
            (face("yale glasses", glasses_any="1"), 0),
            (face("hidden by hair", eyes="hidden"), 1),        # an eye that does not show is a positive
            (face("lfw none", eyes="hidden"), 1),
            (face("lfw clear", eyes="hidden"), 1),
            (face("lfw sun", boxes=()), None),                  # no detector box: left out
            (face("selfie not judged", glasses="3"), None),    # the labeller could not tell: not the set's mark
            (face("cew closed clear", eyes="closed"), None),   # a closed eye behind clear lenses is neither
        ]
        got = dict((f["key"] + f["eyes"] + str(len(f["boxes"])), label)
                   for f, label in eye_patch.eye_patch_faces([c[0] for c in cases], classes))
        for f, want in cases:
            self.assertEqual(got.get(f["key"] + f["eyes"] + str(len(f["boxes"]))), want, f)


class ToolRunKey(unittest.TestCase):
    def test_rows_are_reused_only_for_the_same_command_list_and_model_text(self):
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            lst, model = os.path.join(d, "list.csv"), os.path.join(d, "model.xml")
            for path, text in ((lst, "path,scale\na.png,1\n"), (model, "<my_nn>1</my_nn>")):
                with open(path, "w") as f:
                    f.write(text)
            key = fp._run_key("mouth-accepts", lst, [model])
            self.assertEqual(fp._run_key("mouth-accepts", lst, [model]), key)
            self.assertNotEqual(fp._run_key("eye-accepts", lst, [model]), key)
            with open(model, "w") as f:
                f.write("<my_nn>2</my_nn>")
            self.assertNotEqual(fp._run_key("mouth-accepts", lst, [model]), key)

    def test_a_folder_of_texts_counts_by_its_texts(self):
        # The bias sweep rewrites the texts in one folder between runs of the same list.
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            lst, folder = os.path.join(d, "list.csv"), os.path.join(d, "models")
            os.makedirs(folder)
            with open(lst, "w") as f:
                f.write("path,scale\na.png,1\n")
            with open(os.path.join(folder, "eye_window.xml"), "w") as f:
                f.write("<my_nn>1</my_nn>")
            key = fp._run_key("locate", lst, [folder])
            with open(os.path.join(folder, "eye_window.xml"), "w") as f:
                f.write("<my_nn>2</my_nn>")
            self.assertNotEqual(fp._run_key("locate", lst, [folder]), key)


if __name__ == "__main__":
    unittest.main()
