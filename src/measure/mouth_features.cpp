#include "measure/mouth_features.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "measure/eye_frame.h"

namespace vela {

namespace {

const cv::HOGDescriptor& mouthHog() {
    static const cv::HOGDescriptor hog(kMouthCutSize, cv::Size(16, 16), cv::Size(8, 8), cv::Size(8, 8), 9);
    return hog;
}

}  // namespace

const cv::Rect2f& mouthCutRegion() {
    static const cv::Rect2f region(-0.8f, 0.6f, 1.6f, 0.8f);
    return region;
}

std::vector<float> mouthCutHog(const cv::Mat& bgr, cv::Point2f eyeLeft, cv::Point2f eyeRight) {
    CV_Assert(bgr.type() == CV_8UC3);
    cv::Mat grey;
    cv::cvtColor(cutEyeFrame(bgr, eyeLeft, eyeRight, mouthCutRegion(), kMouthCutSize), grey, cv::COLOR_BGR2GRAY);
    std::vector<float> features;
    mouthHog().compute(grey, features);
    return features;
}

std::array<float, kMouthShapeCount> mouthShape(const Landmarks& p) {
    const auto eyes = eyeCentres(p);
    const cv::Point2f along = eyes[1] - eyes[0];
    const float d2 = along.dot(along);
    std::array<float, kMouthShapeCount> shape{};
    if (!(d2 > 0)) return shape;
    const cv::Point2f middle = (eyes[0] + eyes[1]) * 0.5f, down(-along.y, along.x);
    const auto across = [&](cv::Point2f q) { return (q - p[48]).dot(along) / d2; };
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

}  // namespace vela
