#include "measure/head_angles.h"

#include <cmath>

namespace vela {

bool headAngles(const Landmarks& points, cv::Size, HeadAngles& angles) {
    // Roll only, until the 3-D fit lands.
    const auto eyes = eyeCentres(points);
    angles = {};
    angles.roll = std::atan2(eyes[1].y - eyes[0].y, eyes[1].x - eyes[0].x) * 180.0 / CV_PI;
    return true;
}

}  // namespace vela
