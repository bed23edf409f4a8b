// Whether the mouth is open: a logistic model on the mouth cut's gradients, the mouth's shape and
// the inner mouth (src/measure/mouth_features.h), all placed by the 68 landmarks. It reads the
// lips' dark gap or teeth as well as the landmark inner-lip gap, which alone is noisy near the
// limit of an open mouth.
#pragma once
#include <vector>

#include <opencv2/core.hpp>

#include "measure/landmarks.h"

namespace vela {

// Whether the embedded mouth-open model is there.
bool hasMouthOpenModel();

// requires: an 8-bit 3-channel (BGR) image; the landmarks of a face in it, their eye centres at
// least a pixel apart. ensures: the model's input: mouthCutHog at the landmark eyes, mouthShape,
// innerMouthFeatures, in that order.
std::vector<float> mouthOpenFeatures(const cv::Mat& bgr, const Landmarks& points);

// requires: hasMouthOpenModel(); features from mouthOpenFeatures.
// ensures: the model's probability that the mouth is open, 0 .. 1.
float mouthOpenScore(const std::vector<float>& features);

}  // namespace vela
