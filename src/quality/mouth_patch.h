// Mouth patch: a patch around the located mouth, sized by the horizontal eye distance, whose
// HOG shape a linear classifier reads to tell an open mouth (lips apart) from a closed one.
#pragma once
#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include "core/image_input.h"
#include "quality/analysis_context.h"

namespace vela {

inline const cv::Size kMouthPatchSize(64, 32);

// requires: nothing.
// ensures: the rectangle around the mouth (mx, my) for a horizontal eye distance e in an image
// of imageSize: x0 = mx - trunc(0.8 e), y0 = my - trunc(0.4 e), w = round(1.6 e),
// h = round(0.8 e) (ties to even); w and h at most the image's; moved inwards (keeping its
// size) where it reaches past the right or bottom edge, then past the left or top edge.
cv::Rect mouthRect(const cv::Point& mouth, int eyeDistanceX, cv::Size imageSize);

// ensures: the mouth rectangle of the result block (e = |m_eyeA.x - m_eyeB.x|) resampled to
// 64 x 32; empty when the rectangle is empty (eyes in one column) or no mouth is known
// (m_mouth is (0, 0)).
cv::Mat mouthPatch(const ImageSource& source, const AnalysisResults& results);

// ensures: the 756 HOG values of mouthPatch as a 1 x 756 float row; empty with the patch.
cv::Mat mouthFeatures(const ImageSource& source, const AnalysisResults& results);

// The working object of one analysis: the mouth classifier (parsed from its text once per
// process, by the first object made, and shared read-only by all).
class CMouthPatchChecker {
public:
    CMouthPatchChecker();
    // reads: m_eyeA, m_eyeB, m_mouth. writes: FB_MOUTH_PATCH_FLAGGED of m_flagsB.
    // ensures: FB_MOUTH_PATCH_FLAGGED when the classifier answers 1; nothing without a patch.
    void check(const ImageSource& source, AnalysisResults& results) const;

private:
    cv::Ptr<cv::ml::SVM> m_classifier;
};

}  // namespace vela
