#include "measure/head_angles.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/image_input.h"
#include "detect/face_verification.h"
#include "support/test_support.h"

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

// The 68 points of a face found by the library in a photograph (its face box, as the analysis
// starts them).
bool foundPoints(const cv::Mat& photo, vela::Landmarks& points) {
    cv::Rect face;
    return vela::detectAndSelectFace(vela::ImageSource(photo), face) > 0 &&
           vela::locateLandmarks(photo, vela::landmarkBoxFromFace(cv::Rect2f(face)), points);
}

// The same face in the photograph mirrored left to right: each point moves to the mirrored
// position and takes its partner's place (the 300-W layout's left/right pairs).
vela::Landmarks mirroredPoints(const vela::Landmarks& points, int width) {
    static const int kPartner[vela::kLandmarkCount] = {
        16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,   // jaw
        26, 25, 24, 23, 22, 21, 20, 19, 18, 17,                      // brows
        27, 28, 29, 30, 35, 34, 33, 32, 31,                          // nose
        45, 44, 43, 42, 47, 46, 39, 38, 37, 36, 41, 40,              // eyes
        54, 53, 52, 51, 50, 49, 48, 59, 58, 57, 56, 55,              // outer lips
        64, 63, 62, 61, 60, 67, 66, 65};                             // inner lips
    vela::Landmarks out{};
    for (int i = 0; i < vela::kLandmarkCount; ++i)
        out[kPartner[i]] = cv::Point2f(width - 1 - points[i].x, points[i].y);
    return out;
}

TEST(HeadAngles, FaceLookReadingTurnsWithTheMirroredPhotograph) {
    // The look's reading learnt each training face and its mirror image: the mirrored photograph
    // reads the opposite yaw and the same pitch, and a clearly turned face reads turned. A frame
    // cut turned the wrong way, its HOG read in another order or the points' sides swapped break
    // that. The astronaut portrait (nearly frontal) runs without the shared data; two validation
    // faces of the labelled-pose set (labels: yaw +28.8 and -35.4 degrees), enlarged 4 times for
    // face detection, with it.
    struct Case {
        std::string photo;  // empty: the astronaut portrait
        double turn;        // the labelled yaw's sign, 0 for a nearly frontal face
    };
    const std::string data = vela_test::sharedDataDir();
    std::vector<Case> cases = {{"", 0}};
    if (!data.empty()) {
        cases.push_back({data + "/genki4k_smile/datasets/train_folder/0/file2533.jpg", +1});
        cases.push_back({data + "/genki4k_smile/datasets/train_folder/0/file2588.jpg", -1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo.empty() ? std::string("astronaut") : c.photo);
        const cv::Mat small = c.photo.empty() ? vela_test::astronautPortrait() : cv::imread(c.photo);
        if (small.empty() && c.photo.empty()) continue;  // python3-skimage not installed
        ASSERT_FALSE(small.empty());
        cv::Mat photo, mirrored;
        cv::resize(small, photo, cv::Size(), c.photo.empty() ? 2 : 4, c.photo.empty() ? 2 : 4, cv::INTER_CUBIC);
        cv::flip(photo, mirrored, 1);
        vela::Landmarks points{};
        ASSERT_TRUE(foundPoints(photo, points));
        vela::HeadAngles a, b, pointsOnly;
        ASSERT_TRUE(vela::headAngles(photo, points, a));
        ASSERT_TRUE(vela::headAngles(mirrored, mirroredPoints(points, photo.cols), b));
        EXPECT_NEAR(b.yaw, -a.yaw, 2.0);
        EXPECT_NEAR(b.pitch, a.pitch, 2.0);
        EXPECT_NEAR(b.roll, -a.roll, 0.5);
        if (c.turn != 0) {
            EXPECT_GT(c.turn * a.yaw, 13.0);
        }
        // The look moves the reading (the model holds it), by less than the limit's width.
        ASSERT_TRUE(vela::headAngles(points, photo.size(), pointsOnly));
        EXPECT_GT(std::abs(a.yaw - pointsOnly.yaw) + std::abs(a.pitch - pointsOnly.pitch), 1e-3);
        EXPECT_LT(std::hypot(a.yaw - pointsOnly.yaw, a.pitch - pointsOnly.pitch), 8.0);
    }
}

TEST(HeadAngles, CompliantStudioPortraitsReadWithinTheLimit) {
    // Frontal studio portraits of the validation split (no fit saw them): yaw and pitch within
    // the head-pose limit of 8 degrees.
    VELA_REQUIRE_SHARED_DATA(data);
    for (const char* name : {"004_03", "011_03", "026_03", "061_03"}) {
        SCOPED_TRACE(name);
        const cv::Mat photo = cv::imread(data + "/frl_london_set/neutral_front/" + name + ".jpg");
        ASSERT_FALSE(photo.empty());
        vela::Landmarks points{};
        ASSERT_TRUE(foundPoints(photo, points));
        vela::HeadAngles a;
        ASSERT_TRUE(vela::headAngles(photo, points, a));
        EXPECT_LT(std::abs(a.yaw), 8.0);
        EXPECT_LT(std::abs(a.pitch), 8.0);
    }
}

}  // namespace

