// Head angles from the 68 landmarks: a 3-D fit of the points on a generic face, and yaw and pitch
// read by a regression learnt on faces with known poses.
#pragma once
#include <vector>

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

// The generic 3-D face the fit uses: points in eye distances on the camera's axes (x to the
// image's right, y down, z away from the camera), the eye centres at (-0.5, 0, 0) and
// (0.5, 0, 0), facing the camera. When `indices` is given it receives each point's landmark.
std::vector<cv::Point3f> genericFacePoints(std::vector<int>* indices = nullptr);

// requires: the 68 points of one face in an image of the given size (the size sets the
// assumed camera: focal length the image width, centred). ensures: the angles of the generic
// face's pose that best reproduces the points; returns false, leaving `angles` unchanged, when
// the fit fails.
bool fitHeadAngles(const Landmarks& points, cv::Size imageSize, HeadAngles& angles);

// Yaw and pitch read from the points by the embedded regression learnt on faces with known
// poses (the generic face's fit reads pitch with a bias that depends on the face's depth), roll
// from the fit. requires and ensures as fitHeadAngles (false also without the regression).
bool headAngles(const Landmarks& points, cv::Size imageSize, HeadAngles& angles);

// The grey square the appearance reading looks at: the landmark frame of the points' eye
// centres (2.2 eye distances wide, turned with the eye line), kPoseFrameSide pixels a side.
// requires: a non-empty 8-bit image (1 or 3 channels) and the points of a face in it with
// distinct eye centres.
constexpr int kPoseFrameSide = 48;
cv::Mat cutPoseFrame(const cv::Mat& image, const Landmarks& points);

// The same angles with the face's look: yaw and pitch are the mean of the points' reading above
// and a regression from the HOG of cutPoseFrame and the same points, where the embedded model
// holds one (else the points' reading alone). requires: the image the points were found in (as
// cutPoseFrame); ensures as headAngles above.
bool headAngles(const cv::Mat& image, const Landmarks& points, HeadAngles& angles);

}  // namespace vela
