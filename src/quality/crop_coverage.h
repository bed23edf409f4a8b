// Crop-region coverage: how much of the standard portrait crop around the eyes falls outside
// the photograph. A measure for the caller to judge; no finding bit.
#pragma once
#include <opencv2/core.hpp>

#include "quality/analysis_context.h"

namespace vela {

// reads: m_eyeA (and the given eyeB). writes: nothing (the analysis keeps the share in
// m_cropOutsideRatio).
// ensures: the share (0..1) of the crop rectangle (P = eyeB, Q = results.m_eyeA, corners
// rounded) that lies outside a width x height image, sampled on a 240 x 320 grid; exactly 0
// when all four corners are inside. Coincident eyes leave no crop to measure: -1.
float measureCropOutside(const cv::Point& eyeB, const AnalysisResults& results, int width, int height);

}  // namespace vela
