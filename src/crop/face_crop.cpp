/*
 * Cuts the standard portrait out of a photograph and derives a square face box from two given
 * eyes. faceCropCorners lays the 3 : 4 rectangle around the eye pair. cropPortrait sends three of
 * its corners to the output corners with one affine matrix, warps the photograph through
 * warpAntialiased and carries the face points across with the same matrix. withinGivenRange and
 * faceBoxFromEyes work on caller-given integer eyes, and faceBoxFromEyes does its sums in 64-bit
 * or floating arithmetic.
 */
#include "crop/face_crop.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "core/pyramid.h"

namespace vela {

void faceCropCorners(const cv::Point2f& P, const cv::Point2f& Q, std::vector<cv::Point2f>& corners) {
    const cv::Point2f middle = (P + Q) * 0.5f;
    const cv::Point2f along = Q - P;
    // across is along turned a quarter turn, as long as the eye distance. With y pointing down and
    // P left of Q it points down the face, so subtracting it moves up. Eyes at (100, 100) and
    // (110, 100) give corners (85, 76), (125, 76), (125, 129.33) and (85, 129.33).
    const cv::Point2f across(-along.y, along.x);
    const float above = 2.4f;
    const float below = 2.9333334f;
    corners.push_back(middle - 2 * along - above * across);
    corners.push_back(middle + 2 * along - above * across);
    corners.push_back(middle + 2 * along + below * across);
    corners.push_back(middle - 2 * along + below * across);
}

namespace {

cv::Point2f mapPoint(const cv::Mat& t, const cv::Point2f& p) {
    const double* r0 = t.ptr<double>(0);
    const double* r1 = t.ptr<double>(1);
    return cv::Point2f(float(r0[0] * p.x + r0[1] * p.y + r0[2]), float(r1[0] * p.x + r1[1] * p.y + r1[2]));
}

cv::Point roundPoint(const cv::Point2f& p) { return cv::Point(roundEven(p.x), roundEven(p.y)); }

}  // namespace

bool cropPortrait(const cv::Mat& image, const FacePoints& points, FaceCrop& crop, double outputEyeDistance) {
    const float eyeDistance = float(cv::norm(points.eyeA - points.eyeB));
    VL_ASSERT(eyeDistance >= 1);
    std::vector<cv::Point2f> corners;
    faceCropCorners(points.eyeB, points.eyeA, corners);

    const float width = float(4 * outputEyeDistance);
    const float height = float(4 * outputEyeDistance / 0.75);
    // Three corners fix the affine map, and the fourth follows from them. For outputEyeDistance
    // 120 the target is 480 x 640, and eyeB and eyeA land at (180, 288) and (300, 288).
    const cv::Point2f from[3] = {corners[0], corners[1], corners[2]};
    const cv::Point2f to[3] = {cv::Point2f(0, 0), cv::Point2f(width, 0), cv::Point2f(width, height)};
    const cv::Mat transform = cv::getAffineTransform(from, to);

    const cv::Point2f eyeB = mapPoint(transform, points.eyeB);
    const cv::Point2f eyeA = mapPoint(transform, points.eyeA);
    const cv::Point2f mouth = mapPoint(transform, points.mouth);
    // An unknown mid-face point is not mapped, so it stays (0, 0) in the crop and still means
    // unknown.
    const cv::Point2f midFace = points.midFace == cv::Point2f(0, 0) ? points.midFace : mapPoint(transform, points.midFace);

    // Strong reductions average whole areas; the flag only matters to the warp's inverse-map bit.
    const float mappedDistance = float(cv::norm(eyeA - eyeB));
    // The ratio is the warp's scale: below 0.3 the photograph shrinks more than about 3.3 times.
    const int interpolation = mappedDistance / eyeDistance < 0.3f ? cv::INTER_AREA : cv::INTER_LINEAR;

    const cv::Size size(roundEven(width), roundEven(height));
    cv::Mat portrait(size, CV_8UC3);
    warpAntialiased(image, portrait, transform, size, interpolation, cv::Scalar(255, 255, 255));

    crop.image = portrait;
    crop.eyeB = roundPoint(eyeB);
    crop.eyeA = roundPoint(eyeA);
    crop.mouth = roundPoint(mouth);
    crop.midFace = roundPoint(midFace);
    crop.transform = transform;
    return true;
}

bool withinGivenRange(const cv::Point& point) {
    // Compared without abs(), which overflows for INT_MIN.
    return point.x >= -kMaxGivenCoordinate && point.x <= kMaxGivenCoordinate && point.y >= -kMaxGivenCoordinate &&
           point.y <= kMaxGivenCoordinate;
}

cv::Rect faceBoxFromEyes(const cv::Point& eyeA, const cv::Point& eyeB) {
    // Only the horizontal distance counts, and the 64-bit difference cannot overflow. Eyes at x
    // 200 and 300, both at y 300, give side round(268.82) = 269, x = round(200 - 84.47) = 116 and
    // y = round(300 - 103.83) = 196.
    const int64_t eyeDistance = std::llabs(int64_t(eyeA.x) - eyeB.x);
    const int side = roundEven(float(eyeDistance) / 0.372f);
    const int x = roundEven(float(std::min(eyeA.x, eyeB.x)) - float(side) * 0.314f);
    const int y = roundEven(double(int64_t(eyeA.y) + eyeB.y) * 0.5 - double(float(side) * 0.386f));
    return cv::Rect(x, y, side, side);
}

}  // namespace vela
