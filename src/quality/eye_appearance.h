// Eye appearance: an upright patch around each eye, scaled so that the eyes are 100 patch pixels
// apart, classified as a pair: eye state A (closed, open, one closed or half closed), eye state B
// (not visible, visible, too dark), gaze side (the face and its mirror image), and red pupils
// from the colour of the two pupil windows.
#pragma once
#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include "core/image_input.h"
#include "quality/analysis_context.h"
#include "features/face_bands.h"

namespace vela {

constexpr int kEyePairHogValues = 1512;
constexpr int kPupilRednessValues = 1024;

// requires: nothing.
// ensures: false, and the patches untouched, when the eyes lie less than one pixel apart (the
// eye line has no direction). Otherwise true and patchB, patchA = the image warped (border 0)
// into `size` around eyeB and eyeA: upright on the eye line, s = 100 / round(d) patch pixels
// per image pixel (d the eye distance); the image points E -/+ W u - H n and E - W u + H n
// (u the unit eye-line vector B -> A, n = (-u.y, u.x), W = width / 2 / s, H = height / 2 / s)
// go to the patch points (0, 0), (width - 1, 0) and (0, height - 1).
bool cutEyePatches(const ImageSource& source, const cv::Point& eyeA, const cv::Point& eyeB, cv::Size size,
                   cv::Mat& patchA, cv::Mat& patchB);

// The two 1512-value HOG rows of an eye pair.
struct EyePairFeatures {
    cv::Mat face;    // HOG of patch B, then of patch A
    cv::Mat mirror;  // HOG of patch A mirrored, then of patch B mirrored: the mirrored face's row
};

// requires: both patches 8-bit, 64 x 32.
EyePairFeatures eyePairHog(const cv::Mat& patchB, const cv::Mat& patchA);

// requires: patch 8-bit 3-channel BGR; window inside the patch.
// ensures: the window moved once so that its centre lies on the centroid of the weights
// (g - 128)^2 + max(R - G, 0)^2 (g the grey value) over the window, then kept inside the
// patch; it stays where it is when all weights are 0.
void centrePupilWindow(cv::Rect& window, const cv::Mat& patch);

// requires: both patches 8-bit 3-channel 64 x 32.
// ensures: the 1 x 1024 float row: the 16 x 16 pupil windows of patch B and patch A (each
// started at (24, 8) and centred once) side by side in a 16 x 32 image; R - B of its 512 pixels
// row by row, then R - G in the same order.
cv::Mat pupilRedness(const cv::Mat& patchB, const cv::Mat& patchA);

// ensures: the FA_ bits of the classifiers' answers: state A 0 -> A0, 2 -> A2; side answers for
// the face and its mirror that differ -> SIDE_TRAINED (face 1) or SIDE_MIRRORED (otherwise);
// state B 0 -> B0, 2 -> B2; a red-pupil decision value below 0 -> RED_PUPIL.
uint32_t eyeAppearanceFlags(int stateA, int sideFace, int sideMirror, int stateB, float redDecision);

// The working object of one analysis: the four classifiers (parsed from their texts once per
// process, by the first object made, and shared read-only by all) and the two eye patches.
class CEyePairChecker {
public:
    CEyePairChecker();

    // ensures: m_patchB, m_patchA cut around m_eyeB, m_eyeA; false (patches empty) when the eyes
    // are less than one pixel apart.
    bool cutEyePatches(const ImageSource& source, const AnalysisResults& results, cv::Size patchSize);
    EyePairFeatures eyePairHog() const;
    cv::Mat pupilRedness() const;

    // reads: m_eyeA, m_eyeB. writes: FA_EYE_* and FA_RED_PUPIL bits of m_flagsA.
    // ensures: the eye-appearance bits of m_flagsA; nothing when the eyes coincide. Never clears.
    void check(const ImageSource& source, AnalysisResults& results);

    cv::Mat m_patchB;
    cv::Mat m_patchA;

private:
    cv::Ptr<cv::ml::SVM> m_side;
    cv::Ptr<cv::ml::SVM> m_stateA;
    cv::Ptr<cv::ml::SVM> m_stateB;
    cv::Ptr<cv::ml::SVM> m_redPupil;
};

}  // namespace vela
