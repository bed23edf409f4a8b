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


if __name__ == "__main__":
    unittest.main()
