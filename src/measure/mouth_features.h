// What the mouth models read of a face: a cut of the mouth area in the eye frame (so it needs
// only the two eye centres) with its gradients, the mouth's shape and inner-lip gaps from the 68
// landmarks, and a cut of the inner mouth.
#pragma once
#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "measure/landmarks.h"

namespace vela {

// The mouth area in the eye frame (eye distances from the eye middle; x along the eye line, y
// down): the lips with the cheeks' folds beside the mouth corners, and its cut's size.
const cv::Rect2f& mouthCutRegion();
const cv::Size kMouthCutSize(64, 32);

// requires: an 8-bit 3-channel (BGR) image; the image's left and right eye, at least one pixel
// apart. ensures: the HOG of the grey mouth cut (8 x 8 cells, 16 x 16 blocks with an 8 stride,
// 9 orientations: 756 values).
std::vector<float> mouthCutHog(const cv::Mat& bgr, cv::Point2f eyeLeft, cv::Point2f eyeRight);
size_t mouthCutHogCount();  // 756

// The mouth's shape from the 68 landmarks, in the landmark eyes' frame (eye distances; y down
// from the eye line): mouth width (corner to corner), corner height (the corners' mean y),
// lip-centre height (the mean y of the outer and inner lip middles), the lift (lip-centre height
// minus corner height: > 0 when the corners sit higher than the lips' middle) and the outer lip
// height (top of the upper lip to the bottom of the lower lip). All zero when the landmark eyes
// coincide.
constexpr int kMouthShapeCount = 5;
std::array<float, kMouthShapeCount> mouthShape(const Landmarks& points);

// The inner mouth, where an open mouth shows its dark gap or its teeth: a grey cut centred on the
// eight inner-lip landmarks, level with the landmark eyes' line, innerMouthRegion() wide and high
// (eye distances), resampled to kInnerMouthCutSize (0.02 eye distances a pixel).
const cv::Size2f& innerMouthRegion();
const cv::Size kInnerMouthCutSize(32, 24);

// requires: an 8-bit 3-channel (BGR) image; landmarks of a face in it, their eye centres at least
// a pixel apart. ensures: the grey cut of the inner mouth, kInnerMouthCutSize, CV_8UC1.
cv::Mat innerMouthCut(const cv::Mat& bgr, const Landmarks& points);

// The three inner-lip gaps (points 61-67, 62-66, 63-65) over the landmark eyes' distance; all
// zero when the landmark eyes are less than a pixel apart.
constexpr int kInnerLipGapCount = 3;
std::array<float, kInnerLipGapCount> innerLipGaps(const Landmarks& points);

}  // namespace vela
