#include "measure/landmarks.h"

#include <cmath>

namespace vela {

cv::Rect2f landmarkBoxFromEyes(cv::Point2f eyeLeft, cv::Point2f eyeRight) {
    // Placeholder geometry until the trained model defines its own box convention.
    const cv::Point2f mid = (eyeLeft + eyeRight) * 0.5f;
    const float eyeDistance = std::hypot(eyeRight.x - eyeLeft.x, eyeRight.y - eyeLeft.y);
    const float side = 2.2f * eyeDistance;
    return {mid.x - side / 2, mid.y - 0.35f * side, side, side};
}

bool locateLandmarks(const cv::Mat&, const cv::Rect2f&, Landmarks&) {
    return false;  // no landmark model embedded yet
}

std::array<cv::Point2f, 2> eyeCentres(const Landmarks& points) {
    std::array<cv::Point2f, 2> centres{};
    for (int i = 0; i < 6; ++i) {
        centres[0] += points[36 + i] / 6.0f;
        centres[1] += points[42 + i] / 6.0f;
    }
    return centres;
}

}  // namespace vela
