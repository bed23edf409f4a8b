// Whether the mouth is open, read at the 68 landmarks by a small convolutional network on the
// grey inner-mouth cut (the lips' dark gap or the teeth), with the mouth's shape and the three
// inner-lip gaps joined before its last layers (src/measure/mouth_features.h). It reads more than
// the landmark inner-lip gap, which alone is noisy near the limit of an open mouth.
#pragma once
#include <array>

#include <opencv2/core.hpp>

#include "measure/landmarks.h"
#include "measure/mouth_features.h"

namespace vela {

// Whether the embedded mouth-open network is there.
bool hasMouthNet();

// requires: hasMouthNet(); an 8-bit 3-channel (BGR) image; the landmarks of a face in it, their
// eye centres at least a pixel apart. ensures: the network's probability that the mouth is open,
// 0 .. 1, on the face's innerMouthCut and mouthNetShape.
float mouthOpenScore(const cv::Mat& bgr, const Landmarks& points);

// The network's numbers beside the cut: mouthShape, then innerLipGaps.
constexpr int kMouthNetShapeCount = kMouthShapeCount + kInnerLipGapCount;
std::array<float, kMouthNetShapeCount> mouthNetShape(const Landmarks& points);

// requires: hasMouthNet(); a cut from innerMouthCut and the same face's mouthNetShape.
// ensures: the network's probability that the mouth is open, 0 .. 1. Safe to call from several
// threads (one pass at a time).
float mouthNetScore(const cv::Mat& cut, const std::array<float, kMouthNetShapeCount>& shape);

}  // namespace vela
