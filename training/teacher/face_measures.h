// Face geometry and pose labels from the 68 landmark points (iBUG order, 0-based indices,
// pixel coordinates of the image). "Left"/"right" are the image's sides: points 36-41 are the
// image-left eye, 42-47 the image-right eye.
#pragma once
#include <array>

#include <opencv2/core.hpp>

namespace vela_teacher {

using Landmarks = std::array<cv::Point2d, 68>;

struct FaceMeasures {
    cv::Point2d eyeLeft, eyeRight;  // mean of the six points of each eye
    cv::Point2d mouth;              // mean of the twelve outer-lip points 48-59
    cv::Point2d noseBase;           // point 33
    double eyeDistancePx = 0;
    double yawDeg = 0;              // > 0: the nose points to the image's right
    double pitchDeg = 0;            // > 0: the chin is raised (the nose points up)
    double rollDeg = 0;             // > 0: the eye line falls to the image's right (clockwise)
    double eyeOpenLeft = 0;         // eye aspect ratio: mean lid gap / corner distance
    double eyeOpenRight = 0;
    double mouthGap = 0;            // mean inner-lip gap (61/67, 62/66, 63/65) / eye distance
    double mouthWidth = 0;          // corner distance (48/54) / eye distance
    double cornerLift = 0;          // mid-lip line minus corner height, / eye distance; > 0 smiles
};

// requires: 68 points of one face; imageSize > 0. ensures: every field filled; the pose comes
// from cv::solvePnP of six points on a generic 3-D face with a pinhole camera of focal length
// = image width centred in the image.
FaceMeasures measureFace(const Landmarks& points, cv::Size imageSize);

}  // namespace vela_teacher
