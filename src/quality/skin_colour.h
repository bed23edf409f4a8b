// Skin colour: nine statistics of the colour in an ellipse in the middle of the face box (the
// BGR means and their covariances), scored by a small network. A negative score is a finding.
#pragma once
#include <opencv2/core.hpp>

#include "core/image_input.h"
#include "models/nn_main.h"
#include "quality/analysis_context.h"

namespace vela {

class SkinColorAnalysis {
public:
    // A copy of the colour network, parsed from its embedded text once per process (the first
    // object made parses it; later ones copy its few weights).
    SkinColorAnalysis();

    // requires: faceRect non-empty and inside the source's image.
    // ensures: m_score = the network's score of skinColourFeatures of the face, faces above
    // 10000 pixels first scaled down to about that many. Returns false, leaving m_score 0,
    // when the ellipse covers no pixel (the features would be undefined).
    // raises: "image.type() == CV_8UC3" (SkinColorAnalysis::run) for a patch of another type.
    bool run(const ImageSource& source, const cv::Rect& faceRect);

    float m_score = 0;
    NN_Main m_net;
};

// requires: faceRect non-empty and inside the source's image.
// ensures: faces of at most 10000 pixels as they are (a view, no copy); larger ones scaled by
// sqrt(10000 / area) so that they hold about 10000 pixels.
cv::Mat skinColourPatch(const ImageSource& source, const cv::Rect& faceRect);

// requires: patch 8-bit 3-channel.
// ensures: returns the number n of pixels under the ellipse that leaves a margin of 1/20 of the
// patch on each side; when n > 0, features (1 x 9, float) = mean B, G, R; variances of B, G, R;
// covariances BG, BR, GR (sums in single precision).
int skinColourFeatures(const cv::Mat& patch, cv::Mat& features);

// reads: m_faceRect. writes: m_skinColourScore, FC_SKIN_COLOUR_BAD of m_flagsC.
// ensures: m_skinColourScore = the score when the ellipse covers pixels; sets
// FC_SKIN_COLOUR_BAD when the score is below 0 (not for 0, not for a score that is
// not a number, not when the ellipse is empty). An empty face box is not judged.
void checkSkinColour(const ImageSource& source, AnalysisResults& results);

}  // namespace vela
