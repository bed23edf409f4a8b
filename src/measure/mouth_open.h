// Whether the mouth is open, read at the 68 landmarks. The library's model is a small
// convolutional network on the grey inner-mouth cut (the lips' dark gap or the teeth), with the
// mouth's shape and the three inner-lip gaps joined before its last layers; a build without it
// falls back on a logistic model on the mouth cut's gradients, the mouth's shape and the inner
// mouth (src/measure/mouth_features.h). Both read more than the landmark inner-lip gap, which
// alone is noisy near the limit of an open mouth.
#pragma once
#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "measure/landmarks.h"
#include "measure/mouth_features.h"

namespace vela {

// Whether an embedded mouth-open model (the network or the logistic model) is there.
bool hasMouthOpenModel();

// requires: hasMouthOpenModel(); an 8-bit 3-channel (BGR) image; the landmarks of a face in it,
// their eye centres at least a pixel apart. ensures: the probability that the mouth is open,
// 0 .. 1, from the network when it is embedded, else from the logistic model.
float mouthOpenScore(const cv::Mat& bgr, const Landmarks& points);

// The network's numbers beside the cut: mouthShape, then innerLipGaps.
constexpr int kMouthNetShapeCount = kMouthShapeCount + kInnerLipGapCount;
std::array<float, kMouthNetShapeCount> mouthNetShape(const Landmarks& points);

// Whether the embedded mouth-open network is there.
bool hasMouthNet();

// requires: hasMouthNet(); a cut from innerMouthCut and the same face's mouthNetShape.
// ensures: the network's probability that the mouth is open, 0 .. 1. Safe to call from several
// threads (one pass at a time).
float mouthNetScore(const cv::Mat& cut, const std::array<float, kMouthNetShapeCount>& shape);

// requires: an 8-bit 3-channel (BGR) image; the landmarks of a face in it, their eye centres at
// least a pixel apart. ensures: the logistic model's input: mouthCutHog at the landmark eyes,
// mouthShape, innerMouthFeatures, in that order.
std::vector<float> mouthOpenFeatures(const cv::Mat& bgr, const Landmarks& points);

}  // namespace vela
