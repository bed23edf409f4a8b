// Eye location and verification: two eyes and the mid-face point below them, found in two
// fixed-size copies of the face box (269 x 269 for the eyes, 216 x 216 for the mid-face point).
// A 60 x 30 window is described by uniform-LBP cell histograms and judged by a small network;
// windows are explored on a coarse grid and around accepted windows, weighted by a Gaussian
// prior of where the point should be, and one left eye, one right eye and one mid-face point
// are chosen together so that the mid-face point lies about equally far from both eyes. A
// missing point is estimated from the other two with a fixed face template. For glasses
// wearers an SVM on the two eye patches says whether a located eye shows no visible eye.
// "Left" and "right" are the image's sides.
#pragma once
#include <vector>

#include <opencv2/core.hpp>

#include "core/image_input.h"
#include "detect/map_peaks.h"
#include "models/nn_main.h"
#include "detect/face_geometry.h"
#include "features/face_bands.h"
#include "features/lbp.h"

namespace vela {

// Crop and window geometry.
constexpr int kEyeCropSize = 269;       // the face box resampled for the eye search
constexpr int kMidFaceCropSize = 216;   // the face box resampled for the mid-face search
// Eye regions of the 269 crop: left at (0, 16), right at (100, 16) mirrored left-to-right.
constexpr int kEyeRegionWidth = 168;
constexpr int kEyeRegionHeight = 177;
constexpr int kEyeRegionTop = 16;
constexpr int kRightEyeRegionLeft = 100;
// Window positions explored in an eye region (x < 104, y < 145) and in the 216 crop.
const cv::Size kEyeWindowArea(104, 145);
const cv::Size kMidFaceWindowArea(kMidFaceCropSize - 64, kMidFaceCropSize - 32);
// Where a window's score lands: centre of an eye window in crop coordinates (left region),
// and the mid-face map position of a window of the 216 crop.
constexpr int kEyeWindowCentreX = 30;
constexpr int kEyeWindowCentreY = 31;  // 15 inside the region plus the region's top
constexpr int kMidFaceMapOffset = 32;
constexpr int kEyePatchFeatureCount = 756;
// The mid-face point lies this many eye distances below the eye midpoint.
constexpr double kMidFaceDrop = 0.70311713;

// The face box resampled to side x side with the source's pyramid, three-channel.
// requires: the face box inside the image with positive area.
cv::Mat resampledFace(const ImageSource& source, const cv::Rect& faceBox, int side);

// The descriptor configurations of the eye windows (885 values) and mid-face windows (708).
CLBP::LBPDescriptor eyeWindowDescriptor();
CLBP::LBPDescriptor midFaceWindowDescriptor();

// ensures: h x w float matrix, value exp(-(x - cx)^2 / (2 sx^2)) * exp(-(y - cy)^2 / (2 sy^2))
//   at column x, row y; peak 1, not normalised. Factors in single precision.
cv::Mat gaussianWindow(cv::Size size, cv::Point2f centre, cv::Point2f sigma);

// The prior of the mid-face point in the 216 crop and of the eyes in the 269 crop (0 outside
// the two eye windows (36, 31, 96, 146) and (136, 31, 96, 146)).
cv::Mat midFacePrior();
cv::Mat eyePrior();

// The label image (same size, zero frame) of one eye region of a 269 crop; the right region is
// mirrored so that one network serves both eyes.
// requires: faceCrop 269 x 269, 8-bit.
cv::Mat eyeRegionLabels(const cv::Mat& faceCrop, bool rightRegion);
// The label image of a whole crop (the mid-face search uses the 216 crop).
cv::Mat cropLabels(const cv::Mat& crop);
// Crop coordinates of the centre of the eye window at `position` of the left region, or of the
// mirrored right region.
cv::Point eyeWindowCentre(cv::Point position, bool rightRegion);

// The 756 HOG values of the 64 x 32 patch of the 269 crop centred on `eye` (corner eye - (32,
// 16)), mirrored left-to-right for the right eye. The left patch is a view into the crop, so its
// border gradients come from the crop's neighbouring pixels.
// requires: the patch inside the crop.
cv::Mat eyePatchFeatures(const cv::Mat& faceCrop, cv::Point eye, bool mirrored);

// Confidence of an eye candidate from its best weight: w / 6 - 1/3, limited to 0..1.
float eyeConfidence(float weight);

// Score of a (left eye, right eye, mid-face) triple: the summed weights times
// sqrt(a b) * 2 / (a + b), a and b the squared distances of the mid-face point to the two eyes
// (1 when it is equally far from both, towards 0 as they differ).
float tripleScore(const MAP_PEAK& left, const MAP_PEAK& right, const MAP_PEAK& midFace);

// Index of each list's chosen candidate (-1 for an empty list). With all three lists non-empty
// the triple of greatest score wins (a later one must be strictly greater; the first elements
// stand until a triple scores above 0); otherwise each non-empty list gives its first element.
struct TripleChoice {
    int left = -1;
    int right = -1;
    int midFace = -1;
};
TripleChoice chooseTriple(const std::vector<MAP_PEAK>& left, const std::vector<MAP_PEAK>& right,
                          const std::vector<MAP_PEAK>& midFace);

// The missing eye from the mid-face point and the known eye, by the template that puts the
// eyes at (-0.5, 0) and (0.5, 0) and the mid-face point at (0, 0.70311713).
cv::Point estimateMissingEye(cv::Point midFacePoint, bool rightEyeKnown, cv::Point knownEye);
// The mid-face point 0.70311713 eye distances below the eye midpoint, perpendicular to the eye line.
cv::Point estimateMidFacePoint(cv::Point leftEye, cv::Point rightEye);

// The three points in 269-crop coordinates and the eye confidences chosen from the two maps.
struct EyePoints {
    cv::Point leftEye{84, 104};      // defaults where nothing was found
    cv::Point rightEye{185, 104};
    cv::Point midFacePoint{134, 174};
    float leftConfidence = 0;
    float rightConfidence = 0;
    float minConfidence = 0;
    bool leftFound = false;
    bool rightFound = false;
    bool midFaceFound = false;
};
// requires: eyeMap 269 x 269 and midFaceMap 216 x 216, CV_32FC1.
// ensures: candidates of both maps (mid-face positions scaled to the 269 frame), the chosen
//   triple, defaults, confidences, and the third point estimated when exactly two were found
//   (kept only inside its bounds).
EyePoints chooseEyePoints(const cv::Mat& eyeMap, const cv::Mat& midFaceMap);

// A point of the 269 crop in image pixels: corner + round(p * width / 269) on both axes.
cv::Point cropPointToImage(cv::Point cropPoint, const cv::Rect& faceBox);

// Sets FC_FEATURE_NOT_FOUND and FA_EYES_UNRELIABLE when an eye confidence is below 0.5 (0.5
// passes), and FA_EYES_UNRELIABLE when the eye-patch classifier accepted a patch. Sets only.
void setEyeFlags(float leftConfidence, float rightConfidence, bool glassesEyeHit, FaceGeometry& results);

// The two eye networks: eye window 885-5-1 and mid-face 708-2-1 (hidden RELU2, output tanh).
struct EyeNetworks {
    NN_Main eyeWindow;
    NN_Main midFace;
};
// The process-wide networks, loaded once under the eye mutex (eye window first).
const EyeNetworks& eyeNetworks();

// Runs the eye-patch classifier (linear SVM, labels 0 and 1) on one patch's features.
// ensures: true when it says 1 (no visible eye). Loads the classifier on first use.
bool eyePatchHidesEye(const cv::Mat& features);

// One eye search, for one analysis or one crop.
class CEyeVerifier {
public:
    // Loads the process-wide networks on first use.
    CEyeVerifier();
    // With other networks (tests). The networks must outlive the object.
    explicit CEyeVerifier(const EyeNetworks& networks);

    // requires: face box with positive width and height (clipped to the image or not).
    // ensures: the three points in image pixels and the two confidences. Always true.
    bool locate(const ImageSource& source, const cv::Rect& faceBox);
    // reads: m_faceRect, FC_GLASSES. writes: m_eyeA, m_eyeB, m_eyeConfidence, m_eyeAConfidence,
    // m_eyeBConfidence, m_midFacePoint, FA_EYES_UNRELIABLE and FC_FEATURE_NOT_FOUND.
    // Runs locate on results.m_faceRect, copies the eyes (m_eyeA = right, m_eyeB = left), the
    // confidences and the mid-face point into results, runs the eye-patch check when FC_GLASSES
    // is already set, and sets the flags. Always true.
    bool verify(const ImageSource& source, FaceGeometry& results);

    bool m_glassesEyeHit = false;
    cv::Point m_leftEye;
    cv::Point m_rightEye;
    cv::Point m_midFacePoint;
    float m_minConfidence = 0;
    float m_leftConfidence = 0;
    float m_rightConfidence = 0;
    cv::Mat m_midFacePrior;  // made on first use
    cv::Mat m_eyePrior;      // made on first use
    cv::Mat m_eyeMap;        // the eye prior where an eye window was accepted, else 0
    cv::Mat m_midFaceMap;    // mid-face scores
    cv::Mat m_faceCrop;      // the face box at 269 x 269
    cv::Point m_cropRightEye;
    cv::Point m_cropLeftEye;
    cv::Point m_cropMidFacePoint;

private:
    const EyeNetworks& m_networks;
};

// One explored window of the mid-face search: its position in the 216 crop and the network's output.
struct WindowScore {
    cv::Point position;
    float output = 0;
};
// The windows of the mid-face search of a 216 crop's label image: seeds every 4 pixels where
// the prior at the map position (+32, +32) is above 0.02; windows the network accepts (output
// > 0) spread to their 4-neighbours 2 pixels away. Each position once, in exploration order.
// requires: labels 216 x 216; prior 216 x 216 float.
std::vector<WindowScore> midFaceWindowScores(const cv::Mat& labels, const cv::Mat& prior, const NN_Main& network);
// The mid-face score map: (o + 1) / 2 times the prior at each explored window's map position,
// 0 elsewhere, smoothed with (0.5, 1, 0.5) both ways.
cv::Mat midFaceMap(const std::vector<WindowScore>& scores, const cv::Mat& prior);

// The accepted windows (output > 0) of one eye region's label image: seeds every 4 pixels over
// x < 104, y < 145; accepted windows spread to their 8-neighbours. In exploration order.
std::vector<cv::Point> acceptedEyeWindows(const cv::Mat& regionLabels, const NN_Main& network);
// The eye map of a 269 crop: the prior at the centres of the accepted eye windows of both
// regions, 0 elsewhere.
// requires: faceCrop 269 x 269; prior 269 x 269 float.
cv::Mat eyeMap(const cv::Mat& faceCrop, const cv::Mat& prior, const NN_Main& network);

}  // namespace vela
