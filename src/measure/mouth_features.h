// What the mouth-open network reads of a face: the mouth's shape and inner-lip gaps from the 68
// landmarks, and a grey cut of the inner mouth they place.
#pragma once
#include <array>

#include <opencv2/core.hpp>

#include "measure/landmarks.h"

namespace vela {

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
