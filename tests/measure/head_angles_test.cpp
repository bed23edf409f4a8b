#include "measure/head_angles.h"

#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

namespace {

double radians(double degrees) { return degrees * CV_PI / 180.0; }

// The generic face turned by the given angles (yaw > 0: nose to the image's right; pitch > 0:
// chin raised; roll > 0: clockwise), seen by a camera
// whose focal length is the image width, its eyes `eyePx` pixels apart near the image centre.
vela::Landmarks posedFace(double yaw, double pitch, double roll, cv::Size imageSize, double eyePx = 120) {
    const double y = radians(yaw), p = radians(pitch), r = radians(roll);
    // Written out independently of the fit: the nod about x, the turn about y, the tilt about z.
    const cv::Matx33d nod(1, 0, 0, 0, std::cos(-p), -std::sin(-p), 0, std::sin(-p), std::cos(-p));
    const cv::Matx33d turn(std::cos(-y), 0, std::sin(-y), 0, 1, 0, -std::sin(-y), 0, std::cos(-y));
    const cv::Matx33d tilt(std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r), 0, 0, 0, 1);
    const cv::Matx33d rotation = tilt * turn * nod;
    const double focal = imageSize.width;
    const double distance = focal / eyePx;  // eye distances from the camera
    std::vector<int> indices;
    const std::vector<cv::Point3f> model = vela::genericFacePoints(&indices);
    vela::Landmarks points{};
    for (size_t i = 0; i < model.size(); ++i) {
        const cv::Vec3d q = rotation * cv::Vec3d(model[i].x, model[i].y, model[i].z) + cv::Vec3d(0.2, -0.3, distance);
        points[indices[i]] = cv::Point2f(static_cast<float>(focal * q[0] / q[2] + imageSize.width / 2.0),
                                         static_cast<float>(focal * q[1] / q[2] + imageSize.height / 2.0));
    }
    return points;
}

struct Pose {
    double yaw, pitch, roll;
};

TEST(HeadAngles, FitRecoversKnownAnglesOfTheGenericFace) {
    const cv::Size size(600, 800);
    for (const Pose pose : {Pose{0, 0, 0}, Pose{20, 0, 0}, Pose{-20, 0, 0}, Pose{0, 15, 0}, Pose{0, -15, 0},
                            Pose{0, 0, 10}, Pose{0, 0, -25}, Pose{12, -8, 5}, Pose{-30, 10, -8}, Pose{5, 25, 15}}) {
        SCOPED_TRACE(testing::Message() << "yaw " << pose.yaw << " pitch " << pose.pitch << " roll " << pose.roll);
        vela::HeadAngles fitted;
        ASSERT_TRUE(vela::fitHeadAngles(posedFace(pose.yaw, pose.pitch, pose.roll, size), size, fitted));
        EXPECT_NEAR(fitted.yaw, pose.yaw, 0.1);
        EXPECT_NEAR(fitted.pitch, pose.pitch, 0.1);
        EXPECT_NEAR(fitted.roll, pose.roll, 0.1);
    }
}

TEST(HeadAngles, FitStaysInFrontOfTheCameraWithNoisyPoints) {
    // Located points are a few pixels off; a solver can then settle on the mirror-image pose
    // behind the camera. Faces 60 px apart in a large photograph, points off by about 1.5 px.
    const cv::Size size(800, 800);
    cv::RNG rng(7);
    for (const Pose pose : {Pose{0, 0, 0}, Pose{3, -2, 1}, Pose{-10, 5, -3}, Pose{15, 10, 0}}) {
        SCOPED_TRACE(testing::Message() << "yaw " << pose.yaw << " pitch " << pose.pitch << " roll " << pose.roll);
        for (int trial = 0; trial < 10; ++trial) {
            vela::Landmarks points = posedFace(pose.yaw, pose.pitch, pose.roll, size, 60);
            for (cv::Point2f& p : points) p += cv::Point2f(rng.gaussian(1.5), rng.gaussian(1.5));
            vela::HeadAngles fitted;
            ASSERT_TRUE(vela::fitHeadAngles(points, size, fitted));
            EXPECT_NEAR(fitted.yaw, pose.yaw, 6);
            EXPECT_NEAR(fitted.pitch, pose.pitch, 6);
            EXPECT_NEAR(fitted.roll, pose.roll, 3);
        }
    }
}

TEST(HeadAngles, CalibratedAnglesKeepTheirDirections) {
    // The calibration shifts and scales the fit; a clear turn, nod or tilt keeps its sign.
    const cv::Size size(600, 800);
    const vela::HeadAngles frontal = [&] {
        vela::HeadAngles a;
        EXPECT_TRUE(vela::headAngles(posedFace(0, 0, 0, size), size, a));
        return a;
    }();
    // What the directions mean on the image: with the head turned the nose tip moves to the
    // image's right of the eyes' middle, with the chin raised it moves up towards the eye line,
    // tilted clockwise the eye on the image's right drops.
    const vela::Landmarks straight = posedFace(0, 0, 0, size), turned = posedFace(20, 0, 0, size),
                          raised = posedFace(0, 20, 0, size), tilted = posedFace(0, 0, 20, size);
    auto eyeMiddle = [](const vela::Landmarks& p) { return (p[39] + p[42]) * 0.5f; };
    EXPECT_GT(turned[30].x - eyeMiddle(turned).x, straight[30].x - eyeMiddle(straight).x + 5);
    EXPECT_LT(raised[30].y - eyeMiddle(raised).y, straight[30].y - eyeMiddle(straight).y - 5);
    EXPECT_GT(tilted[45].y - tilted[36].y, 20);

    vela::HeadAngles a;
    ASSERT_TRUE(vela::headAngles(posedFace(20, 0, 0, size), size, a));
    EXPECT_GT(a.yaw, frontal.yaw + 10);
    ASSERT_TRUE(vela::headAngles(posedFace(0, 20, 0, size), size, a));
    EXPECT_GT(a.pitch, frontal.pitch + 10);
    ASSERT_TRUE(vela::headAngles(posedFace(0, 0, 20, size), size, a));
    EXPECT_GT(a.roll, frontal.roll + 10);
}

}  // namespace
