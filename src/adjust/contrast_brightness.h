// Linear contrast and brightness change, for re-contrasting a cut-out face with the stretch
// the quality analysis suggests.
#pragma once
#include <opencv2/core.hpp>

namespace vela {

// requires: an 8-bit 3-channel image (may be empty).
// ensures: a new image of the same size in which every channel value v becomes
// v * contrast + brightness, rounded to nearest (ties to even) and saturated to 0..255.
cv::Mat changeContrastAndBrightness(const cv::Mat& image, double contrast, double brightness);

}  // namespace vela
