// Mouth location: from the two eye centres, the centre of the mouth with a confidence, and the
// mouth's appearance from three small networks. A region below the eyes is scaled so the eye
// distance is 53 pixels; 60 x 30 windows of it are described by uniform-LBP cell histograms and
// accepted or rejected by a network, explored from a coarse grid and around accepted windows.
// The depth of the accepted area gives the confidence and, re-weighted towards the centre of
// its blob, the position.
#pragma once
#include <opencv2/core.hpp>

#include "core/image_input.h"
#include "models/nn_main.h"
#include "detect/face_geometry.h"
#include "features/lbp.h"

namespace vela {

// The mouth-window network (885-4-1) and the three mouth-state networks (885-1 each).
struct MouthNetworks {
    NN_Main window;
    NN_Main state[3];
};
// The process-wide networks, loaded once under the mouth mutex in the order window, states 1..3.
const MouthNetworks& mouthNetworks();
// Makes sure the mouth networks are loaded. Always 0.
int loadMouthNetworks();

// The descriptor of a mouth window: 60 x 30, 12 x 10 cells, 885 values.
CLBP::LBPDescriptor mouthWindowDescriptor();

// Where the mouth is searched, from the eyes (eye A normally the image's right eye).
struct MouthRegion {
    double eyeDistance = 0;  // pixels
    cv::Rect region;         // below the eyes, 2.4 x 1.5 eye distances, not clipped
    cv::Rect clipped;        // the region inside the image; the whole image when nothing is left
    double scale = 0;        // patch pixels per image pixel: 160 / (3 * eye distance)
    cv::Size patchSize;      // the clipped region scaled by `scale`
    // False when no 60 x 30 window fits: coincident eyes (distance below 1 pixel) or a patch
    // smaller than 61 x 31.
    bool searchable = false;
};
// requires: nothing. ensures: the region of the eyes in an image of the given size.
MouthRegion mouthRegion(cv::Point eyeA, cv::Point eyeB, cv::Size imageSize);

// Image position of the centre of the patch window at `window`: the clipped corner plus the
// window centre (window + (30, 15)) divided by the scale.
cv::Point mouthWindowToImage(cv::Point window, const MouthRegion& region);
// Where the mouth goes when no search can run: the centre of the clipped region, or of the
// region itself for coincident eyes.
cv::Point mouthRegionCentre(const MouthRegion& region);

// The patch of a searchable region, cut from the source's pyramid.
cv::Mat mouthPatch(const ImageSource& source, const MouthRegion& region);

// requires: labels the label image of a patch of at least 61 x 31.
// ensures: the (patch width - 60) x (patch height - 30) map of window positions, 255 where the
//   network accepted the window (output > 0). Seeds on the even grid from (2, 2); accepted
//   windows spread to their 8 neighbours, never to column or row 0.
cv::Mat acceptedMouthWindows(const cv::Mat& labels, const NN_Main& network);

// requires: map CV_8UC1 (non-zero = accepted).
// ensures: (-1, -1) and score 0 when nothing is set. Otherwise score = depth / 6 limited to 1,
//   depth the greatest distance of an accepted position to a rejected one; the distances of the
//   blob holding the first deepest position are weighted by exp(-k d^2) around its centroid
//   (k = 1 / (2 r), r the radius of a disc of the blob's area) and the position of the greatest
//   weighted distance over the whole map (first in raster order) is returned.
cv::Point findWindowPeak(float& score, const cv::Mat& map);

// Sets FB_MOUTH_STATE_NOT_FIRST unless response 1 is strictly the highest, and
// FB_MOUTH_STATE_SECOND when response 2 is strictly the highest.
void setMouthStateFlags(const float responses[3], FaceGeometry& results);
// Sets FC_FEATURE_NOT_FOUND when the confidence is below 0.5 (0.5 passes).
void setMouthConfidenceFlag(float confidence, FaceGeometry& results);

// reads: m_eyeA, m_eyeB. writes: m_mouth, m_mouthScore, FB_MOUTH_STATE_* of m_flagsB and
// FC_FEATURE_NOT_FOUND of m_flagsC.
// requires: loadMouthNetworks has run; results.m_eyeA and m_eyeB set.
// ensures: results.m_mouth, m_mouthScore (= score) and the mouth bits. With no accepted window
//   the mouth is the centre of the search area, score 0 and FC_FEATURE_NOT_FOUND set; with no
//   room for a window (coincident eyes, a clipped patch below 61 x 31) no search runs, the mouth
//   is the region's centre, score 0 and FC_FEATURE_NOT_FOUND set.
void locateMouth(float& score, const ImageSource& image, FaceGeometry& results);
// The same with other networks (tests).
void locateMouth(float& score, const ImageSource& image, FaceGeometry& results, const MouthNetworks& networks);

}  // namespace vela
