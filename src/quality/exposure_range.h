// Exposure range of the face: inside an ellipse from forehead to chin, how many of the 256 grey
// levels occur, and per colour channel how many pixels pile up at the brightest level that
// occurs. Too few levels or clipped highlights set FC_EXPOSURE_RANGE.
#pragma once
#include <opencv2/core.hpp>

#include "core/image_input.h"
#include "quality/analysis_context.h"
#include "quality/region_statistics.h"

namespace vela {

// Fewer distinct grey levels than this in the face is a finding.
constexpr int kMinGreyLevels = 128;
// More than this share of the face at one channel's brightest level is a finding.
constexpr float kMaxHighlightFraction = 0.1f;

// ensures: the face region, 2 x 3 eye distances, its top 1.3 eye distances above the eye line.
// The eyes are used when usable (both non-zero, and not hidden: FA_EYES_UNRELIABLE together
// with FC_FEATURE_NOT_FOUND); the one with the smaller x serves as eye B, whatever order the
// caller gave them in. Otherwise the eyes are estimated from m_faceRect. Not clipped; empty when
// the eyes share a column.
cv::Rect exposureRegion(const AnalysisResults& results);

// requires: image 8-bit 3-channel, mask 8-bit of the same size.
// ensures: for each channel, the count at its brightest occurring level under the mask divided
// by the mask's pixel count; the largest of the three. 0 for an empty mask.
float highlightFraction(const cv::Mat& image, const cv::Mat& mask);

// ensures: whether grey levels and highlight fraction make a finding (exactly 128 levels and a
// fraction of exactly 0.1 do not).
bool exposureRangeBad(int greyLevelCount, float highlight);

// reads: m_faceRect, m_eyeA, m_eyeB, FA_EYES_UNRELIABLE and FC_FEATURE_NOT_FOUND.
// writes: m_greyLevelCount, FC_EXPOSURE_RANGE of m_flagsC.
// ensures: m_greyLevelCount and FC_EXPOSURE_RANGE from the face ellipse; a region that clips to
// nothing measures nothing and sets no bit.
void checkExposureRange(const ImageSource& source, AnalysisResults& results);

}  // namespace vela
