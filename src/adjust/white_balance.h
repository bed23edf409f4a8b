// White-balance evaluation: how far the mean colour of a portrait's middle third is from
// neutral, as two small compensation steps.
#pragma once
#include <optional>

#include <opencv2/core.hpp>

namespace vela {

// Each step is limited to -kWhiteBalanceStepLimit .. kWhiteBalanceStepLimit.
constexpr int kWhiteBalanceStepLimit = 9;

// requires: an 8-bit 3-channel image.
// ensures: steps 0 and 1 from ln(B / R) and ln(G / R) of the mean colour of the full-height
// band of columns cols / 3 .. 2 * cols / 3 (exclusive), rounded to nearest (ties to even) and
// limited to -9..9 (an infinite value takes the limit). Empty when the steps are undefined:
// the image or the band is empty, the band's red mean is 0, or its blue and green means are
// both 0.
std::optional<cv::Vec2i> evalWhiteBalance(const cv::Mat& image);

}  // namespace vela
