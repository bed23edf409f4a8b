// Pieces the learned checks share: a face band cut out at a fixed size, and the HOG row of a
// patch that their linear classifiers read.
#pragma once
#include <opencv2/core.hpp>

#include "core/image_input.h"
#include "features/hog_ex.h"

namespace vela {

// The eye patch: cut around a located eye by the glasses eye-patch check and around both eyes
// by the eye-appearance check (there scaled so that the eyes lie 100 patch pixels apart).
inline const cv::Size kEyePatchSize(64, 32);

// requires: size at least 1 x 1.
// ensures: the band clipped to the image (clipRect) and resampled to `size` with cropResized
// (the image's type); empty when nothing of the band lies inside the image. A face near the
// border thus still gets a patch, of the part that is in the photograph.
cv::Mat bandPatch(const ImageSource& source, const cv::Rect& band, cv::Size size);

// requires: window 64 x 32 or 32 x 64 ("window == cv::Size(64, 32) || window == cv::Size(32, 64)").
// ensures: the nine-bin descriptor of the pose, eye and mouth classifiers for that window:
// 16 x 16 blocks, 8 x 8 stride and cells, default sigma, L2-Hys 0.2 (756 values). Process-wide.
const HOGDescriptorEx& patchHogDescriptor(cv::Size window);

// requires: patch 8-bit with 1 or 3 channels, of the descriptor's window size.
// ensures: the descriptor's values for the one window, as a 1 x n float row.
cv::Mat hogRow(const HOGDescriptorEx& descriptor, const cv::Mat& patch);

}  // namespace vela
