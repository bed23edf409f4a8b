"""Support-vector machines in the text the library embeds: OpenCV's own cv2.ml.SVM storage,
under the top-level element my_svm.

cv::ml::SVM::read takes the node it is given and never looks at the node's name, so OpenCV's
saved text only needs its top-level element renamed. The uncompressed copies of the support
vectors that OpenCV 4 adds are dropped: read() treats them as optional and prediction uses the
(for linear machines compressed) support vectors only.
"""
import os
import re
import tempfile

import cv2
import numpy as np

ELEMENT = "my_svm"


def to_text(svm):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "svm.xml")
        svm.save(path)
        with open(path) as f:
            text = f.read()
    text = re.sub(r"<opencv_ml_svm>", f'<{ELEMENT} type_id="opencv-ml-svm">', text, count=1)
    text = re.sub(r"</opencv_ml_svm>", f"</{ELEMENT}>", text, count=1)
    text = re.sub(r"\s*<uncompressed_sv_total>.*?</uncompressed_sv_total>", "", text, flags=re.S)
    text = re.sub(r"\s*<uncompressed_support_vectors>.*?</uncompressed_support_vectors>", "", text, flags=re.S)
    if f"<{ELEMENT}" not in text:
        raise ValueError("OpenCV's SVM text has no opencv_ml_svm element")
    return text


def from_text(text):
    """A machine read from the text's first top-level node, as the library reads it."""
    fs = cv2.FileStorage(text, cv2.FILE_STORAGE_READ | cv2.FILE_STORAGE_MEMORY)
    svm = cv2.ml.SVM_create()
    svm.read(fs.getFirstTopLevelNode())
    fs.release()
    if svm.getVarCount() <= 0:
        raise ValueError("the text holds no SVM")
    return svm


def decisions(svm, rows):
    """(labels, raw decision values) for float32 rows; for two classes a value below 0 means
    the second class label."""
    x = np.ascontiguousarray(rows, dtype=np.float32)
    _, labels = svm.predict(x)
    _, raw = svm.predict(x, flags=cv2.ml.STAT_MODEL_RAW_OUTPUT)
    return labels.reshape(-1), raw.reshape(-1)
