// The projection from the LBP histogram of a 128 x 128 face crop (14 x 14 cells x 59 bins =
// 11564 floats) to the 128-value template: y = W h + b, then y / |y| (all zero stays zero).
//
// W and b are built into the library from models/lbp_projection.bin, written by the training
// pipeline:
//   128 rows of 11564 float32 (W, row-major: row r holds the weights of output r),
//   then 128 float32 (b),
//   IEEE-754 single precision, little-endian, no header: 4 * (128 * 11564 + 128) = 5,921,280 bytes.
// Every template ever compared must come from the same W and b.
#pragma once
#include <opencv2/core.hpp>

namespace vela {

constexpr int kProjectionInputs = 11564;
constexpr int kProjectionOutputs = 128;
constexpr size_t kProjectionFileBytes = sizeof(float) * (size_t(kProjectionOutputs) * kProjectionInputs + kProjectionOutputs);

// ensures: true when the build embedded models/lbp_projection.bin.
bool lbpProjectionAvailable();

// requires: histogram 1 x 11564 CV_32F; the projection built in (else the error "the LBP
// projection (models/lbp_projection.bin) is not built into this library"); the embedded file of
// exactly kProjectionFileBytes (else "projection.size == kProjectionFileBytes").
// ensures: a 1 x 128 CV_32F unit (or all-zero) template vector.
// threads: the layers are made once, on first use, and only read afterwards.
cv::Mat projectLbpHistogram(const cv::Mat& histogram);

}  // namespace vela
