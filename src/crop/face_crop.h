// The standard document portrait: a 3 : 4 crop in which the eyes lie level, e pixels apart,
// centred left to right, with 2.4 eye distances above the eye line and 2.9333 below it.
// The same rectangle serves the portrait crop, the crop-coverage measure and the background check.
#pragma once
#include <vector>

#include <opencv2/core.hpp>

namespace vela {

// The four face points of an analysis, as floats, in this order; (0, 0) means "not known".
struct FacePoints {
    cv::Point2f eyeB;
    cv::Point2f eyeA;
    cv::Point2f mouth;
    cv::Point2f midFace;
};

// requires: nothing. ensures: appends c1 (top left), c2 (top right), c3 (bottom right) and
// c4 (bottom left) of the crop rectangle around the eyes P and Q; with P the left-hand eye of an
// upright face, c1 is the portrait's upper-left corner. The rectangle is 4 eye distances wide and
// 5.3333 high; coincident eyes collapse it to a point.
void faceCropCorners(const cv::Point2f& P, const cv::Point2f& Q, std::vector<cv::Point2f>& corners);

// The portrait cut out of a photograph.
struct FaceCrop {
    cv::Mat image;        // 8-bit 3-channel, round(4e / 0.75) rows x round(4e) columns
    cv::Point eyeB;       // the points mapped into the crop, rounded (ties to even)
    cv::Point eyeA;
    cv::Point mouth;
    cv::Point midFace;    // stays (0, 0) when it was not known
    cv::Mat transform;    // 2 x 3 double, photograph -> crop
};

// requires: image 8-bit 3-channel and not empty; eyes at least 1 pixel apart (else the assertion
// "eyeDistance >= 1" is raised); outputEyeDistance > 0.
// ensures: fills `crop` with the portrait whose eyes are outputEyeDistance pixels apart (480 x 640
// for 120); parts of the portrait outside the photograph are white. Returns true.
bool cropPortrait(const cv::Mat& image, const FacePoints& points, FaceCrop& crop, double outputEyeDistance);

// Points a caller gives (eyes, mouth) are used only within this many pixels of the origin: no
// photograph is that large (decoders stop at 2^20 pixels a side), and the crop and face-box
// arithmetic on such points stays far inside int.
constexpr int kMaxGivenCoordinate = 1 << 24;
// ensures: true when both coordinates lie in -kMaxGivenCoordinate..kMaxGivenCoordinate.
bool withinGivenRange(const cv::Point& point);

// The square face box an analysis derives from two given eye centres: side = round(d / 0.372)
// with d the horizontal eye distance; the box starts 0.314 sides left of the left eye and
// 0.386 sides above the eye line. Not clipped.
// requires: both eyes withinGivenRange.
cv::Rect faceBoxFromEyes(const cv::Point& eyeA, const cv::Point& eyeB);

}  // namespace vela
