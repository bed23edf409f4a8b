#include "measure/skin_tone.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "measure/eye_frame.h"

namespace vela {

namespace {

// Each cheek is cut at this size: enough pixels for a steady median, few enough to be cheap.
const cv::Size kCheekCut(16, 16);

float median(std::vector<float>& values) {
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

const cv::Rect2f& cheekRegion(bool imageLeft) {
    static const cv::Rect2f left(-0.62f, 0.30f, 0.32f, 0.30f), right(0.30f, 0.30f, 0.32f, 0.30f);
    return imageLeft ? left : right;
}

SkinTone measureSkinTone(const cv::Mat& bgr, cv::Point2f eyeLeft, cv::Point2f eyeRight) {
    CV_Assert(bgr.type() == CV_8UC3);
    std::vector<float> channel[3];
    for (bool imageLeft : {true, false}) {
        cv::Mat cut = cutEyeFrame(bgr, eyeLeft, eyeRight, cheekRegion(imageLeft), kCheekCut), lab;
        cut.convertTo(cut, CV_32FC3, 1.0 / 255);
        cv::cvtColor(cut, lab, cv::COLOR_BGR2Lab);  // float input: L 0..100, a and b unscaled
        for (int r = 0; r < lab.rows; ++r)
            for (int c = 0; c < lab.cols; ++c) {
                const cv::Vec3f& p = lab.at<cv::Vec3f>(r, c);
                for (int k = 0; k < 3; ++k) channel[k].push_back(p[k]);
            }
    }
    SkinTone tone;
    tone.lightness = median(channel[0]);
    tone.a = median(channel[1]);
    tone.b = median(channel[2]);
    tone.deviation = skinColourDeviation(tone.a, tone.b);
    return tone;
}

float skinColourDeviation(float a, float b) {
    // The band of natural skin: fitted on the training split of compliant studio portraits of
    // every group (training/verdict_figures.py: the hue the groups' mean hues average to; the
    // chroma along it and the spread across it of every portrait).
    constexpr double kHueDegrees = 49.4, kAlongMin = 8.3, kAlongMax = 24.3, kAcrossHalfWidth = 4.3;
    const double hue = kHueDegrees * CV_PI / 180;
    const double along = a * std::cos(hue) + b * std::sin(hue), across = -a * std::sin(hue) + b * std::cos(hue);
    const double beyondAlong = std::max({kAlongMin - along, along - kAlongMax, 0.0});
    const double beyondAcross = std::max(std::fabs(across) - kAcrossHalfWidth, 0.0);
    return float(std::hypot(beyondAlong, beyondAcross));
}

}  // namespace vela
