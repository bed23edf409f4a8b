#include "face_measures.h"

#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>

namespace vela_teacher {

namespace {

constexpr double kDeg = 180.0 / CV_PI;

cv::Point2d meanOf(const Landmarks& p, int first, int last) {
    cv::Point2d sum(0, 0);
    for (int i = first; i <= last; ++i) sum += p[i];
    return sum * (1.0 / (last - first + 1));
}

double dist(const cv::Point2d& a, const cv::Point2d& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Eye aspect ratio of the six points starting at `first` (outer/inner corner at 0 and 3).
double eyeOpenness(const Landmarks& p, int first) {
    const double width = dist(p[first], p[first + 3]);
    if (width <= 0) return 0;
    return (dist(p[first + 1], p[first + 5]) + dist(p[first + 2], p[first + 4])) / (2 * width);
}

// A generic face in camera-like axes (x to the image's right, y down, z away from the camera),
// arbitrary units with 450 between the outer eye corners; the nose tip is the origin.
const std::vector<cv::Point3d>& genericFace() {
    static const std::vector<cv::Point3d> model = {
        {0, 0, 0},            // 30 nose tip
        {0, 330, 65},         // 8 chin
        {-225, -170, 135},    // 36 image-left eye, outer corner
        {225, -170, 135},     // 45 image-right eye, outer corner
        {-150, 150, 125},     // 48 mouth corner, image left
        {150, 150, 125},      // 54 mouth corner, image right
    };
    return model;
}
constexpr int kModelIndices[] = {30, 8, 36, 45, 48, 54};

}  // namespace

FaceMeasures measureFace(const Landmarks& p, cv::Size imageSize) {
    FaceMeasures m;
    m.eyeLeft = meanOf(p, 36, 41);
    m.eyeRight = meanOf(p, 42, 47);
    m.mouth = meanOf(p, 48, 59);
    m.noseBase = p[33];
    m.eyeDistancePx = dist(m.eyeLeft, m.eyeRight);
    const double eyeDistance = m.eyeDistancePx > 0 ? m.eyeDistancePx : 1;

    m.eyeOpenLeft = eyeOpenness(p, 36);
    m.eyeOpenRight = eyeOpenness(p, 42);
    m.mouthGap = (dist(p[61], p[67]) + dist(p[62], p[66]) + dist(p[63], p[65])) / 3 / eyeDistance;
    m.mouthWidth = dist(p[48], p[54]) / eyeDistance;

    // Mouth shape is measured with the eye line turned level.
    const cv::Point2d eyeVector = m.eyeRight - m.eyeLeft;
    m.rollDeg = std::atan2(eyeVector.y, eyeVector.x) * kDeg;
    const double c = std::cos(-m.rollDeg / kDeg), s = std::sin(-m.rollDeg / kDeg);
    auto levelY = [&](const cv::Point2d& q) { return s * q.x + c * q.y; };
    const double corners = (levelY(p[48]) + levelY(p[54])) / 2;
    const double midLip = (levelY(p[51]) + levelY(p[57])) / 2;   // top and bottom of the outer lip
    m.cornerLift = (midLip - corners) / eyeDistance;

    std::vector<cv::Point2d> imagePoints;
    for (int i : kModelIndices) imagePoints.push_back(p[i]);
    const double focal = imageSize.width;
    const cv::Matx33d camera(focal, 0, imageSize.width / 2.0, 0, focal, imageSize.height / 2.0, 0, 0, 1);
    cv::Mat rvec, tvec;
    // Start facing the camera at a plausible distance so the iteration cannot settle behind it.
    rvec = cv::Mat::zeros(3, 1, CV_64F);
    tvec = (cv::Mat_<double>(3, 1) << 0, 0, focal * 450.0 / std::max(1.0, 2.2 * eyeDistance));
    cv::solvePnP(genericFace(), imagePoints, camera, cv::noArray(), rvec, tvec, true, cv::SOLVEPNP_ITERATIVE);
    cv::Matx33d rotation;
    cv::Rodrigues(rvec, rotation);
    // Where the nose points: the model's -z axis (towards the camera) in camera axes.
    const cv::Vec3d facing = rotation * cv::Vec3d(0, 0, -1);
    m.yawDeg = std::atan2(facing[0], -facing[2]) * kDeg;
    m.pitchDeg = std::atan2(-facing[1], std::hypot(facing[0], facing[2])) * kDeg;
    return m;
}

}  // namespace vela_teacher
