// Pieces several checks share: the ellipse that stands for the face inside a region, and pixel
// counts in fixed-width bins under a mask.
#pragma once
#include <opencv2/core.hpp>

namespace vela {

// requires: nothing (an empty rectangle gives an empty mask).
// ensures: an 8-bit mask of the rectangle's size, zero with a filled 8-connected ellipse of 255,
// centre (w / 2, h / 2), semi-axes (w / 2, h / 2) (integer division).
cv::Mat ellipseMask(const cv::Rect& region);

// requires: image 8-bit single-channel; mask empty or 8-bit of the image's size; binWidth >= 1;
// counters large enough for 255 / binWidth + 1 bins.
// ensures: adds 1 to counters[value / binWidth] for every pixel whose mask byte is non-zero
// (every pixel when the mask is empty); the counters are not cleared first. Returns the number
// of pixels counted.
int binnedHistogram(const cv::Mat& image, int* counters, const cv::Mat& mask, int binWidth);

}  // namespace vela
