/*
 * Turns the 68 landmarks into the mouth-open network's inputs, measured in the frame of the two
 * eye centres from eyeCentres. The line between the eyes gives the across direction and the unit,
 * one eye distance, and its perpendicular points down. mouthShape and innerLipGaps return numbers
 * in eye distances. innerMouthCut places a rectangle of that frame on the image and returns it
 * grey. Nothing is kept between calls.
 */
#include "measure/mouth_features.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "measure/eye_frame.h"

namespace vela {

namespace {

float distance(cv::Point2f a, cv::Point2f b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

std::array<float, kMouthShapeCount> mouthShape(const Landmarks& p) {
    const auto eyes = eyeCentres(p);
    const cv::Point2f along = eyes[1] - eyes[0];
    const float d2 = along.dot(along);
    std::array<float, kMouthShapeCount> shape{};
    // A d2 of zero or NaN fails this test, so coincident eyes give all zeros rather than a
    // division by zero.
    if (!(d2 > 0)) return shape;
    const cv::Point2f middle = (eyes[0] + eyes[1]) * 0.5f, down(-along.y, along.x);
    const auto across = [&](cv::Point2f q) { return (q - p[48]).dot(along) / d2; };
    // Dividing by d2 rather than by the distance gives eye distances, because along and down both
    // have the eye distance as their length. Eyes at (100,100) and (160,100) give d2 3600 and down
    // (0,60), so a point at y 160 has height 1.
    const auto height = [&](cv::Point2f q) { return (q - middle).dot(down) / d2; };
    const float corners = (height(p[48]) + height(p[54])) / 2;
    const float centre = (height(p[51]) + height(p[57]) + height(p[62]) + height(p[66])) / 4;
    shape[0] = across(p[54]);
    shape[1] = corners;
    shape[2] = centre;
    shape[3] = centre - corners;
    shape[4] = height(p[57]) - height(p[51]);
    return shape;
}

const cv::Size2f& innerMouthRegion() {
    static const cv::Size2f region(0.64f, 0.48f);
    return region;
}

cv::Mat innerMouthCut(const cv::Mat& bgr, const Landmarks& p) {
    CV_Assert(bgr.type() == CV_8UC3);
    const auto eyes = eyeCentres(p);
    const cv::Point2f along = eyes[1] - eyes[0], down(-along.y, along.x);
    const float d2 = along.dot(along);
    // The inner lips' middle in the eye frame (eye distances from the eye middle).
    cv::Point2f inner(0, 0);
    for (size_t k = 60; k < 68; ++k) inner += p[k];
    // The mean of points 60-67, taken from the eye middle and projected on both axes, becomes the
    // centre of the region. The 0.64 by 0.48 region resampled to 32 by 24 pixels is 0.02 eye
    // distances a pixel.
    const cv::Point2f offset = inner * (1.f / 8) - (eyes[0] + eyes[1]) * 0.5f;
    const cv::Point2f centre(offset.dot(along) / d2, offset.dot(down) / d2);
    const cv::Size2f& size = innerMouthRegion();
    const cv::Rect2f region(centre.x - size.width / 2, centre.y - size.height / 2, size.width, size.height);
    cv::Mat grey;
    cv::cvtColor(cutEyeFrame(bgr, eyes[0], eyes[1], region, kInnerMouthCutSize), grey, cv::COLOR_BGR2GRAY);
    return grey;
}

std::array<float, kInnerLipGapCount> innerLipGaps(const Landmarks& p) {
    const auto eyes = eyeCentres(p);
    const float eyeDistance = distance(eyes[0], eyes[1]);
    if (!(eyeDistance >= 1)) return {};
    return {distance(p[61], p[67]) / eyeDistance, distance(p[62], p[66]) / eyeDistance,
            distance(p[63], p[65]) / eyeDistance};
}

}  // namespace vela
