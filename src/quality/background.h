// Background uniformity: the background around the person (found by the segmentation in
// background_segmentation.cpp) is measured for colour spread and fine texture, and a two-feature
// linear support-vector machine decides whether it is plain enough.
#pragma once
#include <vector>

#include <opencv2/core.hpp>

#include "core/image_input.h"
#include "quality/analysis_context.h"

namespace vela {

// The photograph is measured with the eyes this far apart: the features must not depend on
// the resolution.
constexpr double kBackgroundEyeDistance = 30;
// The check never enlarges the photograph more than this on a side (it is skipped instead):
// eyes a few pixels apart in a large photograph would need gigabytes.
constexpr double kMaxBackgroundEnlargement = 2;

// The head-and-shoulders prior: 384 x 500, eye midpoint at (192, 96), eyes 30 pixels apart.
constexpr int kSilhouetteWidth = 384;
constexpr int kSilhouetteHeight = 500;
constexpr int kSilhouetteEyeMidX = 192;
constexpr int kSilhouetteEyeMidY = 96;

// Background mask values.
constexpr uchar kBackground = 255;
constexpr uchar kPerson = 0;

class CBackgroundCheck {
public:
    // Loads the background machine (once per process) and decodes the silhouette.
    CBackgroundCheck();

    // requires: the eyes of `results` at least 15 pixels apart (the scale is at most 2).
    // ensures: m_scaledImage = the photograph scaled so the eyes are 30 pixels apart; the eyes
    // and the crop corners in its coordinates.
    void prepare(const ImageSource& source, const AnalysisResults& results);

    // requires: prepare has run. ensures: the background mask of m_scaledImage (255 background,
    // 0 person): the silhouette placed at the eyes, refined, eroded by one pixel.
    cv::Mat backgroundMask() const;

    float m_wholeScore = 0;
    cv::Mat m_scaledImage;
    cv::Mat m_silhouette;  // 8-bit, 500 x 384, 255 background, 0 person; shared, read only
    cv::Point m_scaledEyeB;
    cv::Point m_scaledEyeA;
    std::vector<cv::Point> m_cropCorners;  // c1..c4 in m_scaledImage coordinates
};

// The silhouette as the check uses it: the embedded grey image thresholded at 128
// (above: background 255; at or below: person 0).
cv::Mat thresholdedSilhouette();

// requires: image 8-bit 3-channel, mask 8-bit of its size.
// ensures: grows the background of the mask (255) in place: from every background pixel, from
// the top corners of the image and from two triangles hanging into the crop rectangle from its
// top corners, into 4-neighbours of similar colour (squared BGR distance <= 16), and regardless
// of colour outwards in the left and right thirds and upwards in the top quarter; floods the
// bottom row from its ends when it holds no background and keeps that only when the whole row
// became background; finally every person blob but the largest (the first on a tie,
// 4-connected) becomes background.
void refineBackground(const CBackgroundCheck& check, const cv::Mat& image, cv::Mat& mask);

// requires: image 8-bit 3-channel, mask 8-bit of its size.
// ensures: (sum of the three channel variances, sum of the three channel means of the squared
// 4-neighbour Laplacian), both over the mask.
cv::Vec2f backgroundFeatures(const cv::Mat& image, const cv::Mat& mask);

// ensures: the background machine's decision value for the features (below 0: not plain).
float backgroundDecision(const cv::Vec2f& features);

// reads: m_eyeA, m_eyeB. writes: FC_BACKGROUND of m_flagsC, set when the decision value is
// below 0. Skipped (no bit, no mask) when the eyes are closer than 15 pixels. With photoMask,
// also the background mask scaled to the photograph (nearest neighbour; 255 background).
void checkBackground(const ImageSource& source, AnalysisResults& results, cv::Mat* photoMask = nullptr);

}  // namespace vela
