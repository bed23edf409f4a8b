"""Logistic models in the text the library embeds (src/models/logistic_model.cpp): the weights
as one column, one a feature, and the intercept."""
import cv2
import numpy as np


def write_model(weights, intercept, path):
    fs = cv2.FileStorage(path, cv2.FILE_STORAGE_WRITE)
    fs.write("weights", np.asarray(weights, np.float64).reshape(-1, 1))
    fs.write("intercept", float(intercept))
    fs.release()
