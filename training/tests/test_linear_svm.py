"""Linear machines written from weight vectors (the learned checks' texts): the library answers
what the weights say. Run: /usr/bin/python3 -m unittest discover -s training/tests"""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from vela_train import linear_svm, roundtrip  # noqa: E402


class LinearMachineText(unittest.TestCase):
    def setUp(self):
        rng = np.random.default_rng(3)
        self.rows = rng.normal(size=(300, 12)).astype(np.float32)
        self.w = rng.normal(size=12)
        self.v = rng.normal(size=(3, 12))
        self.c = rng.normal(size=3)

    def test_binary_machine_answers_one_where_the_score_is_positive(self):
        text = linear_svm.binary_text(self.w, 0.25)
        labels, values = linear_svm.predict(text, self.rows)
        score = self.rows @ self.w + 0.25
        np.testing.assert_array_equal(labels == 1, score > 0)
        # The decision value is the negated score: below 0 is label 1.
        np.testing.assert_allclose(values, -score, atol=1e-4)

    def test_three_classes_from_one_vs_rest_scores_pick_the_highest(self):
        text = linear_svm.one_vs_rest_text(self.v, self.c, [0, 1, 2], svm_type="NU_SVC")
        labels, _ = linear_svm.predict(text, self.rows)
        np.testing.assert_array_equal(labels, np.argmax(self.rows @ self.v.T + self.c, axis=1))

    def test_the_library_reads_the_same_answers(self):
        if not os.path.exists(roundtrip.TOOL):
            self.skipTest("vela_modelcheck is not built (train.sh builds it)")
        for text in (linear_svm.binary_text(self.w, -0.5),
                     linear_svm.one_vs_rest_text(self.v, self.c, [0, 1, 2], svm_type="NU_SVC")):
            labels, _ = linear_svm.predict(text, self.rows)
            self.assertEqual(roundtrip.check_svm("test", text, self.rows, labels), len(self.rows))


class BinaryFitAtAFalseAlarmLimit(unittest.TestCase):
    """The trained machine's bias is moved until no more than the allowed share of the chosen
    validation rows answers 1, on rows (scaled by a unit) where the classes overlap."""

    def test_false_alarms_stay_within_the_limit_and_recall_is_measured_after_the_move(self):
        rng = np.random.default_rng(5)
        angle = rng.uniform(-20, 30, 1200)
        rows = np.c_[angle + rng.normal(0, 6, angle.size), rng.normal(size=(angle.size, 3))] * 50.0
        labels = (angle > 8).astype(int)
        train, val = slice(0, 800), slice(800, None)
        frontal = np.abs(angle[val]) <= 3
        for choose in ("balanced", "recall"):
            w, b, c = linear_svm.fit_binary(rows[train], labels[train], rows[val], labels[val], lambda m: None,
                                            "test", 1, max_false=0.05, frontal=frontal, unit=50.0,
                                            choose=choose)
            self.assertIn(c, (0.003, 0.01, 0.03))
            answers = rows[val] @ w + b > 0
            self.assertLessEqual(answers[frontal].mean(), 0.05)
            # the bias is not moved further than the limit asks: turned rows are still found
            self.assertGreater(answers[angle[val] >= 20].mean(), 0.8)


if __name__ == "__main__":
    unittest.main()
