#include "adjust/white_balance.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/pyramid.h"

namespace vela {

namespace {

// Rows: step 0, step 1; columns: weights of ln(B / R) and ln(G / R).
constexpr double kStepMap[2][2] = {{32.911936, 4.058194}, {26.712715, -57.566834}};

}  // namespace

std::optional<cv::Vec2i> evalWhiteBalance(const cv::Mat& image) {
    if (image.empty()) return std::nullopt;
    VL_ASSERT(image.type() == CV_8UC3);
    // The middle third is where a portrait's face and body are; the sides are backdrop.
    const int firstColumn = image.cols / 3;
    const int endColumn = 2 * image.cols / 3;
    if (endColumn <= firstColumn) return std::nullopt;
    const cv::Scalar mean = cv::mean(image.colRange(firstColumn, endColumn));
    const double blue = mean[0], green = mean[1], red = mean[2];
    if (red == 0) return std::nullopt;
    const double logBlueRed = std::log(blue / red);
    const double logGreenRed = std::log(green / red);
    cv::Vec2i steps;
    for (int i = 0; i < 2; ++i) {
        const double step = kStepMap[i][0] * logBlueRed + kStepMap[i][1] * logGreenRed;
        // Both means 0 gives -inf - -inf: no direction to compensate in.
        if (std::isnan(step)) return std::nullopt;
        // Limiting before rounding equals rounding before limiting for finite values, and
        // keeps an infinite value (one mean 0) out of the integer conversion.
        const double limit = kWhiteBalanceStepLimit;
        steps[i] = roundEven(std::clamp(step, -limit, limit));
    }
    return steps;
}

}  // namespace vela
