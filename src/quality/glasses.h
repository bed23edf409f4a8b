// Glasses: whether the person wears glasses and how much they cover the eyes, as one of four
// ordered classes (0 none, 1 glasses, 2 heavy glasses, 3 eyes hidden). A first stage reads HOG
// and colour histograms of the eye band through a fixed PCA and a four-class RBF machine; a
// second stage, for classes 1 and 2 only, looks at the centre of the eye band (HSV histogram and
// HOG) and can raise the class to 3.
#pragma once
#include <opencv2/core.hpp>

#include "core/image_input.h"
#include "quality/analysis_context.h"

namespace vela {

// Feature sizes: 672 HOG values and 24 colour counters (first stage), 144 HSV counts and the
// same 672 HOG values (second stage); the PCA keeps 32 components.
constexpr int kGlassesHogValues = 672;
constexpr int kGlassesRowValues = 696;
constexpr int kGlassesPcaComponents = 32;
constexpr int kHiddenEyesRowValues = 816;
inline const cv::Size kGlassesPatch(64, 32);

// The eye band of a face box (x, y, w, h): (x, y + trunc(0.136f * h), w, h / 2). Not clipped.
cv::Rect glassesEyeBand(const cv::Rect& face);
// The centre band: (x + round(0.25 w), y + round(0.261f h), round(0.5 w), round(0.25 h)),
// rounding to nearest, ties to even. Not clipped.
cv::Rect glassesCentreBand(const cv::Rect& face);

// requires: patch 8-bit 3-channel 64 x 32.
// ensures: the 1 x 696 float row: the 672 values of the process-wide 8-bin HOG descriptor, then
// the 8-bin (width 32) histograms of B, G and R, each counter scaled by (mean of the HOG values)
// / (pixels counted / 24).
cv::Mat glassesFeatureRow(const cv::Mat& patch);

// requires: patch 8-bit 3-channel.
// ensures: the patch stretched to the full 0..255 range over all channels together (scale
// 255 / (max - min), offset -scale * min, saturating); a patch whose pixels are all equal is
// returned as it is.
cv::Mat stretchContrast(const cv::Mat& patch);

// requires: image 8-bit 3-channel BGR.
// ensures: the 144 counts of its HSV histogram, 9 hue x 4 saturation x 4 value bins over
// [0, 180) x [0, 256) x [0, 256), hue slowest, value fastest, as a 1 x 144 float row.
cv::Mat hsvHistogram(const cv::Mat& image);

// requires: patch 8-bit 3-channel 64 x 32 (the resampled centre band).
// ensures: the 1 x 816 float row of the stretched patch: its HSV histogram times 0.05, then its
// 672 HOG values.
cv::Mat hiddenEyesFeatureRow(const cv::Mat& patch);

// ensures: the 696 -> 32 projection, read once per process from its embedded tables.
const cv::PCA& glassesPca();

// ensures: the four-class glasses machine is loaded (once per process).
void loadGlassesModel();

// The FC_ and FA_ bits of a final class: 1 -> FC_GLASSES; 2 -> also FC_GLASSES_HEAVY; 3 -> also
// FC_FEATURE_NOT_FOUND and FA_EYES_UNRELIABLE; any other value sets nothing.
uint32_t glassesFlagsC(int glassesClass);
uint32_t glassesFlagsA(int glassesClass);

// The outcome of one classification: the class (-1 until known) and the second stage's verdict.
struct GlassesClass {
    int m_class = -1;
    int m_hidden = 0;

    // The second stage. Class 0: m_hidden = 0; class 3: m_hidden = 1 without looking; classes
    // 1 and 2: m_hidden = 1 when the hidden-eyes machine's decision value for the centre band
    // is below 0. A centre band with nothing inside the image decides nothing (m_hidden = 0).
    void confirmHiddenEyes(const ImageSource& source, const cv::Rect& face);
};

// reads: m_faceRect. writes: FC_GLASSES, FC_GLASSES_HEAVY of m_flagsC.
// requires: loadGlassesModel has run (it is run here otherwise).
// ensures: verdict holds the first-stage class, raised to 3 when the second stage finds the eyes
// hidden, and the class's bits are set in the result block (never cleared). An eye band with
// nothing inside the image leaves the class at -1 and sets nothing.
void classifyGlasses(GlassesClass& verdict, const ImageSource& source, AnalysisResults& results);

}  // namespace vela
