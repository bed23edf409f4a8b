// Head angles from the 68 landmarks, by a 3-D fit of the points on a generic face.
#pragma once
#include <opencv2/core.hpp>

#include "measure/landmarks.h"

namespace vela {

// Degrees. yaw > 0: the nose points towards the image's right; pitch > 0: the chin is raised;
// roll > 0: the eye on the image's right sits lower than the one on its left (clockwise tilt
// on screen).
struct HeadAngles {
    double yaw = 0;
    double pitch = 0;
    double roll = 0;
};

// requires: the 68 points of one face in an image of the given size (the size sets the
// assumed camera). ensures: returns false when the fit fails.
bool headAngles(const Landmarks& points, cv::Size imageSize, HeadAngles& angles);

}  // namespace vela
