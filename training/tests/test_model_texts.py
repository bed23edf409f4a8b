"""Model texts: the my_nn writer and reader, the engine's activations, the torch export and the
SVM text under my_svm. Run: /usr/bin/python3 -m unittest discover -s training/tests"""
import os
import re
import sys
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from vela_train import my_nn, paths, roundtrip, svm_text  # noqa: E402


def nine_five_one():
    """The 9-5-1 network with every value distinct: W_0 holds 0..49, W_1 holds 100..105."""
    w0 = np.arange(50, dtype=np.float32).reshape(10, 5).T   # column-major fill
    w1 = np.arange(100, 106, dtype=np.float32).reshape(1, 6)
    return my_nn.Network([9, 5, 1], "TANH", "TANH", [w0, w1])


class MyNnText(unittest.TestCase):
    def test_weights_are_written_column_by_column_with_biases_last(self):
        text = my_nn.to_text(nine_five_one())
        fs = cv2.FileStorage(text, cv2.FILE_STORAGE_READ | cv2.FILE_STORAGE_MEMORY)
        root = fs.getFirstTopLevelNode()
        self.assertEqual(root.name(), "my_nn")
        self.assertEqual(root.getNode("layer_sizes").mat().reshape(-1).tolist(), [9, 5, 1])
        first = root.getNode("weights").at(0)
        values = [first.at(i).real() for i in range(first.size())]
        self.assertEqual(values, list(range(50)))   # values 45..49 are the five hidden biases
        self.assertEqual(root.getNode("hidden_activation_function").string(), "TANH")

    def test_text_reads_back_bit_exact(self):
        rng = np.random.default_rng(1)
        net = my_nn.Network([7, 4, 3, 1], "RELU2", "TANH",
                            [rng.normal(size=(4, 8)).astype(np.float32) * 1e-3 ** rng.integers(0, 3, (4, 8)),
                             rng.normal(size=(3, 5)).astype(np.float32),
                             np.array([[1e-30, -3.4e38, 0.1, 1 / 3, -0.0]], dtype=np.float32)[:, :4]])
        back = my_nn.from_text(my_nn.to_text(net))
        for a, b in zip(net.wb, back.wb):
            np.testing.assert_array_equal(a, b)
        self.assertEqual((back.hidden, back.output), ("RELU2", "TANH"))

    def test_activations_match_the_engine_constants(self):
        f = my_nn.activation
        self.assertEqual(f("TANH", 0.0), 0.0)
        a = np.exp(np.float32(-15))
        self.assertAlmostEqual(float(f("SIGMOID_SYM", 100.0)), float((1 - a) / (1 + a)), places=7)
        self.assertEqual(float(f("RELU2", 21.0)), 21.0)
        self.assertAlmostEqual(float(f("RELU2", 20.0)), float(np.log(np.exp(np.float32(20)) + 1)), places=5)
        self.assertEqual(float(f("SIGMOID", 16.0)), float(f("SIGMOID", 15.0)))

    def test_hand_computed_forward_pass(self):
        net = my_nn.Network([2, 1], "TANH", "TANH", [np.array([[0.5, -0.25, 0.1]], np.float32)])
        out = net.predict(np.array([[2.0, 4.0]], np.float32))
        self.assertAlmostEqual(float(out[0, 0]), float(np.tanh(np.float32(0.1))), places=7)


class TorchExport(unittest.TestCase):
    def test_softplus_tanh_module_round_trips_within_tolerance(self):
        import torch
        torch.manual_seed(3)
        model = my_nn.torch_module([12, 5, 3, 1])
        with torch.no_grad():
            model[0].weight.mul_(40)   # pushes some hidden sums past 20: the linear branch of RELU2
        x = torch.randn(200, 12)
        with torch.no_grad():
            expected = model(x).numpy()
        net = my_nn.from_text(my_nn.to_text(my_nn.from_torch(model)))
        got = net.predict(x.numpy())
        self.assertLess(float(np.max(np.abs(got - expected))), 1e-5)
        hidden = x.numpy() @ net.wb[0][:, :-1].T + net.wb[0][:, -1]
        self.assertTrue((hidden > 20).any(), "the test should reach the linear branch")


def trained_svm(kernel, x, y):
    svm = cv2.ml.SVM_create()
    svm.setType(cv2.ml.SVM_C_SVC)
    svm.setKernel(kernel)
    svm.setC(1.0)
    if kernel == cv2.ml.SVM_RBF:
        svm.setGamma(0.5)
    svm.train(x, cv2.ml.ROW_SAMPLE, y)
    return svm


class SvmText(unittest.TestCase):
    def test_text_has_one_my_svm_element_and_gives_the_same_decisions(self):
        rng = np.random.default_rng(2)
        x = rng.normal(size=(300, 6)).astype(np.float32)
        for kernel, y in ((cv2.ml.SVM_LINEAR, (x[:, 0] - x[:, 1] > 0.2).astype(np.int32)),
                          (cv2.ml.SVM_RBF, (np.hypot(x[:, 0], x[:, 1]) < 1).astype(np.int32) + 2 * (x[:, 2] > 1))):
            svm = trained_svm(kernel, x, y)
            text = svm_text.to_text(svm)
            self.assertEqual(re.findall(r"<(my_svm|opencv_ml_svm)\b", text), ["my_svm"])
            self.assertNotIn("uncompressed", text)
            back = svm_text.from_text(text)
            test = rng.normal(size=(500, 6)).astype(np.float32)
            labels, raw = svm_text.decisions(svm, test)
            labels2, raw2 = svm_text.decisions(back, test)
            np.testing.assert_array_equal(labels, labels2)
            np.testing.assert_allclose(raw, raw2, atol=1e-5)

    def test_two_class_decision_below_zero_is_the_second_label(self):
        x = np.array([[-2], [-1.5], [-1], [1], [1.5], [2]], np.float32)
        svm = trained_svm(cv2.ml.SVM_LINEAR, x, np.array([0, 0, 0, 1, 1, 1], np.int32))
        labels, raw = svm_text.decisions(svm, np.array([[-3], [3]], np.float32))
        self.assertEqual(labels.tolist(), [0, 1])
        self.assertGreater(raw[0], 0)
        self.assertLess(raw[1], 0)


@unittest.skipUnless(os.path.exists(roundtrip.TOOL), "vela_modelcheck not built (train.sh builds it)")
class LibraryRoundTrip(unittest.TestCase):
    """The library's own loaders and prediction, run by training/tools/vela_modelcheck, on our texts."""

    def test_torch_network_matches_the_engine(self):
        import torch
        torch.manual_seed(5)
        model = my_nn.torch_module([30, 6, 4, 1])
        with torch.no_grad():
            model[0].weight.mul_(30)
        x = torch.randn(300, 30)
        with torch.no_grad():
            expected = model(x).numpy()
        text = my_nn.to_text(my_nn.from_torch(model))
        diff = roundtrip.check_network("torch 30-6-4-1", text, x.numpy(), expected)
        self.assertLess(diff, 1e-5)

    def test_given_hand_written_network_matches_our_forward_pass(self):
        with open(os.path.join(paths.MODELS, "skin_colour.xml")) as f:
            text = f.read()
        net = my_nn.from_text(text)
        x = np.random.default_rng(4).uniform(0, 255, size=(50, 9)).astype(np.float32)
        roundtrip.check_network("skin_colour", text, x, net.predict(x))

    def test_a_wrong_network_text_fails_the_check(self):
        rng = np.random.default_rng(6)
        net = my_nn.Network([9, 5, 1], "RELU2", "TANH", [rng.normal(size=(5, 10)).astype(np.float32) * 0.3,
                                                         rng.normal(size=(1, 6)).astype(np.float32) * 0.3])
        x = rng.normal(size=(20, 9)).astype(np.float32)
        wrong = my_nn.Network(net.sizes, net.hidden, net.output, [net.wb[0], net.wb[1] + np.float32(1e-3)])
        with self.assertRaises(roundtrip.RoundTripError):
            roundtrip.check_network("altered", my_nn.to_text(wrong), x, net.predict(x))

    def test_svm_decisions_match_the_library(self):
        rng = np.random.default_rng(8)
        x = rng.normal(size=(400, 5)).astype(np.float32)
        test = rng.normal(size=(300, 5)).astype(np.float32)
        cases = [(cv2.ml.SVM_LINEAR, (x[:, 0] + 0.5 * x[:, 3] > 0).astype(np.int32)),
                 (cv2.ml.SVM_RBF, (np.hypot(x[:, 0], x[:, 1]) < 1.1).astype(np.int32)),
                 (cv2.ml.SVM_RBF, (x[:, 0] > 0).astype(np.int32) + 2 * (x[:, 1] > 0).astype(np.int32))]
        for kernel, y in cases:
            svm = trained_svm(kernel, x, y)
            text = svm_text.to_text(svm)
            labels, raw = svm_text.decisions(svm, test)
            self.assertEqual(roundtrip.check_svm("svm", text, test, labels), len(test))
            got = roundtrip.library_outputs("svm", text, test)
            if len(np.unique(y)) == 2:
                np.testing.assert_allclose(got[:, 1], raw, atol=1e-4)


if __name__ == "__main__":
    unittest.main()
