"""The landmark card's head keeps what the training logs said when the logs are not there (a fresh
checkout that only measures), and takes a log's line where there is one.
Run: /usr/bin/python3 -m unittest discover -s training/tests"""
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import landmarks  # noqa: E402
from vela_train import report  # noqa: E402


def head_part(text):
    return text.strip().split("- All figures below")[0].split("Last epoch:", 1)[1]


class CardHead(unittest.TestCase):
    def test_without_logs_the_card_keeps_its_lines(self):
        with tempfile.TemporaryDirectory() as empty, mock.patch.object(landmarks, "OUT", empty):
            self.assertEqual(head_part(landmarks.card_head()), head_part(report.section("model face_landmarks")))

    def test_a_log_replaces_only_its_own_line(self):
        with tempfile.TemporaryDirectory() as logs, mock.patch.object(landmarks, "OUT", logs):
            with open(os.path.join(logs, "part_eye.log"), "w") as f:
                f.write("epoch 3/3: loss 0.5\nround trip: OpenCV's dnn against torch: at most 1e-05 px\n")
            head = landmarks.card_head()
            card = report.section("model face_landmarks")
            mouth = card.split("mouth: epoch", 1)[1].split("\n", 1)[0]
            self.assertIn("Last epochs: eye: epoch 3/3: loss 0.5; round trip: OpenCV's dnn against torch: at most 1e-05 px. "
                          "mouth: epoch" + mouth, head)


if __name__ == "__main__":
    unittest.main()
