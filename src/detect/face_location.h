// Every verified face of an image, for the face-location exports and the watch list: the grey
// image only, faces from 50 pixels up, all faces kept rather than one chosen.
#pragma once
#include <vector>

#include <opencv2/core.hpp>

#include "detect/face_detection.h"

namespace vela {

// requires: one score per rectangle. ensures: rectangles with a negative score, and the loser
// of every overlap covering more than 80 % of the smaller rectangle (the earlier one on a
// tie), become (0, 0, 0, 0). A rectangle that has become empty removes nothing further.
void suppressOverlappingFaces(std::vector<cv::Rect>& rects, const std::vector<float>& scores);

// ensures: every (0, 0, 0, 0) rectangle is gone; each was replaced by the then last element,
// so the survivors do not keep their order (A, 0, C, D gives A, D, C).
void compactFaces(std::vector<cv::Rect>& rects);

// requires: nothing (any matrix; only 8-bit grey or colour images can yield faces).
// ensures: `rects` = the verified faces of the image, (x, y, width, height).
// raises: the scoring error when candidates exist and the build embedded no face verifier.
void locateAllFaces(const cv::Mat& image, std::vector<cv::Rect>& rects);
void locateAllFaces(FaceDetectionModels& models, const cv::Mat& image, std::vector<cv::Rect>& rects);

}  // namespace vela
