// Sharpness and detail: the inner face at a fixed scale reduced to eleven numbers (how much a
// light blur changes it, how strong its local gradients are, its grey-level spread and mean),
// judged by a linear support-vector machine (detail classifier A).
#pragma once
#include <opencv2/core.hpp>

#include "core/image_input.h"
#include "quality/analysis_context.h"

namespace vela {

constexpr int kDetailFeatureCount = 11;

// requires: grey 8-bit single-channel, at least 2 x 2.
// ensures: 1 x 11 float row: standard deviations of G - blur(G) and G - blur(blur(G))
// (3 x 3 Gaussian, sigma 1); the shares of the gradient image max(|dx|, |dy|) in the bins
// 0, 1-3, 4-7, 8-15, 16-31, 32-63, 64-127 (values of 128 and more count in none), times 8; the
// standard deviation of G / 8; the mean of G / 128.
cv::Mat detailFeatures(const cv::Mat& grey);

// ensures: detail classifier A's decision value for a feature row (below 0: lacks detail).
float detailDecision(const cv::Mat& features);

// reads: m_faceRect. writes: FC_DETAIL_CLASS_A of m_flagsC.
// requires: results.m_faceRect non-empty and inside the source's image.
// ensures: sets FC_DETAIL_CLASS_A when classifier A's decision value for the inner face
// (0.7 x 0.9 of the face box, scaled so the expected eye distance is 120 pixels) is below 0.
void checkDetail(const ImageSource& source, AnalysisResults& results);

}  // namespace vela
