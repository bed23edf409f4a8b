#include "measure/landmarks.h"

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/image_input.h"
#include "detect/face_verification.h"
#include "support/test_support.h"

namespace {

double distance(cv::Point2f a, cv::Point2f b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The 68 hand points of a 300-W .pts file, 0-based.
bool readPts(const std::string& path, vela::Landmarks& points) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open = text.find('{');
    if (open == std::string::npos) return false;
    std::istringstream body(text.substr(open + 1));
    for (cv::Point2f& p : points) {
        if (!(body >> p.x >> p.y)) return false;
        p -= cv::Point2f(1, 1);
    }
    return true;
}

double worstEyeError(const vela::Landmarks& found, const vela::Landmarks& truth) {
    const auto f = vela::eyeCentres(found), t = vela::eyeCentres(truth);
    return std::max(distance(f[0], t[0]), distance(f[1], t[1])) / distance(t[0], t[1]);
}

TEST(Landmarks, BoxFromEyesSitsBelowTheEyeLine) {
    struct Case {
        cv::Point2f left, right;
        cv::Point2f centre;
        float side;
    };
    // Side 2.2 eye distances, centre 0.7 eye distances from the eyes' middle towards the chin.
    for (const Case& c : {Case{{100, 100}, {200, 100}, {150, 170}, 220},
                          Case{{100, 100}, {100, 200}, {30, 150}, 220},    // head on its side
                          Case{{10, 20}, {50, 50}, {9, 63}, 110}}) {       // 3-4-5 eyes, 50 px apart
        const cv::Rect2f box = vela::landmarkBoxFromEyes(c.left, c.right);
        EXPECT_NEAR(box.width, c.side, 1e-3);
        EXPECT_NEAR(box.height, c.side, 1e-3);
        EXPECT_NEAR(box.x + box.width / 2, c.centre.x, 1e-3);
        EXPECT_NEAR(box.y + box.height / 2, c.centre.y, 1e-3);
    }
}

TEST(Landmarks, BoxFromFaceIsTheEyeBoxWhereItUsuallyLies) {
    // 0.824 of the face box's side, 0.152 of it lower (medians over training faces).
    const cv::Rect2f box = vela::landmarkBoxFromFace({100, 200, 100, 100});
    EXPECT_NEAR(box.width, 82.4, 1e-3);
    EXPECT_NEAR(box.height, 82.4, 1e-3);
    EXPECT_NEAR(box.x + box.width / 2, 150, 1e-3);
    EXPECT_NEAR(box.y + box.height / 2, 265.2, 1e-3);
}

// The frame's map and its pixels agree: bright dots drawn at known places are found where the
// map puts them, for level and turned frames, frames larger than the crop (shrunk first) and
// frames reaching past the image's edge; a turned frame of two eyes levels them.
TEST(Landmarks, FrameCropPutsImagePointsWhereItsMapSays) {
    cv::Mat image(300, 400, CV_8UC3, cv::Scalar(20, 20, 20));
    const std::vector<cv::Point2f> dots = {{150, 120}, {250, 150}, {200, 220}, {30, 260}};
    for (const cv::Point2f& d : dots) cv::circle(image, d, 12, cv::Scalar(250, 250, 250), cv::FILLED);
    struct Case {
        const char* name;
        vela::LandmarkFrame frame;
        int size;
    };
    const float turn = std::atan2(30.0f, 100.0f);
    for (const Case& c : {Case{"level, enlarged", {{165, 130}, 60, 0}, 80},
                          Case{"level, shrunk 5 times", {{200, 170}, 400, 0}, 80},
                          Case{"turned with the first two dots", vela::landmarkFrameFromEyes(dots[0], dots[1]), 80},
                          Case{"past the lower left corner", {{60, 240}, 160, 0.3f}, 64}}) {
        SCOPED_TRACE(c.name);
        cv::Matx23d toCrop;
        const cv::Mat crop = vela::cutLandmarkFrame(image, c.frame, c.size, toCrop);
        ASSERT_EQ(crop.type(), CV_8UC1);
        ASSERT_EQ(crop.size(), cv::Size(c.size, c.size));
        int seen = 0;
        for (const cv::Point2f& d : dots) {
            const cv::Point2d q(toCrop(0, 0) * d.x + toCrop(0, 1) * d.y + toCrop(0, 2),
                                toCrop(1, 0) * d.x + toCrop(1, 1) * d.y + toCrop(1, 2));
            if (q.x < 1 || q.y < 1 || q.x > c.size - 2 || q.y > c.size - 2) continue;
            ++seen;
            EXPECT_GT(crop.at<uchar>(cvRound(q.y), cvRound(q.x)), 200) << "dot " << d;
        }
        EXPECT_GT(seen, 0);
    }
    const vela::LandmarkFrame turned = vela::landmarkFrameFromEyes(dots[0], dots[1]);
    EXPECT_NEAR(turned.angle, turn, 1e-5);
    cv::Matx23d toCrop;
    vela::cutLandmarkFrame(image, turned, 80, toCrop);
    const double y0 = toCrop(1, 0) * dots[0].x + toCrop(1, 1) * dots[0].y + toCrop(1, 2);
    const double y1 = toCrop(1, 0) * dots[1].x + toCrop(1, 1) * dots[1].y + toCrop(1, 2);
    EXPECT_NEAR(y0, y1, 1e-4);
}

// The second stage's frames: centred on the part's points, as wide as the part's share of the
// eye distance, turned with the eye line; the image's right eye comes mirrored, its outer corner
// (point 45) on the crop's left like the other eye's (point 36), and the map still puts each
// bright dot where the crop shows it.
TEST(Landmarks, PartFramesCentreOnTheirPointsAndMirrorTheRightEye) {
    // A face tilted by atan(0.3): the left eye's corners at (100, 100), (140, 112), the right
    // eye's at (200, 130), (240, 142); eye centres 100 * sqrt(1.09) apart.
    vela::Landmarks points{};
    const cv::Point2f along(1.0f, 0.3f);
    for (int i = 0; i < 6; ++i) {
        const float t = std::array<float, 6>{0, 0.33f, 0.67f, 1, 0.67f, 0.33f}[i];
        points[36 + i] = cv::Point2f(100, 100) + along * (40 * t);
        points[42 + i] = cv::Point2f(200, 130) + along * (40 * (1 - (i == 0 ? 1 : i == 3 ? 0 : t)));
    }
    for (int i = 48; i < 68; ++i) points[i] = cv::Point2f(150 + (i % 5) * 4.0f, 230 + (i % 3) * 3.0f);
    const float d = 100 * std::sqrt(1.09f);
    struct Case {
        vela::LandmarkPart part;
        cv::Point2f centre;
        float side;
    };
    for (const Case& c : {Case{vela::LandmarkPart::EyeLeft, {120, 106}, d}, Case{vela::LandmarkPart::EyeRight, {220, 136}, d},
                          Case{vela::LandmarkPart::Mouth, {158, 232.85f}, 1.4f * d}}) {
        SCOPED_TRACE(static_cast<int>(c.part));
        const vela::LandmarkFrame frame = vela::landmarkPartFrame(points, c.part);
        EXPECT_NEAR(frame.centre.x, c.centre.x, 0.2);
        EXPECT_NEAR(frame.centre.y, c.centre.y, 0.2);
        EXPECT_NEAR(frame.side, c.side, 1e-2);
        EXPECT_NEAR(frame.angle, std::atan2(0.3f, 1.0f), 1e-5);
    }

    // Dots on both eyes' outer corners: each crop shows its eye's outer corner on its left.
    cv::Mat image(300, 400, CV_8UC1, cv::Scalar(20));
    for (int corner : {36, 45}) cv::circle(image, points[corner], 5, cv::Scalar(250), cv::FILLED);
    for (vela::LandmarkPart part : {vela::LandmarkPart::EyeLeft, vela::LandmarkPart::EyeRight}) {
        SCOPED_TRACE(static_cast<int>(part));
        cv::Matx23d toCrop;
        const cv::Mat crop = vela::cutLandmarkPart(image, vela::landmarkPartFrame(points, part), part, toCrop);
        const cv::Point2f outer = points[vela::landmarkPartPoints(part)[0]];
        const cv::Point2d q(toCrop(0, 0) * outer.x + toCrop(0, 1) * outer.y + toCrop(0, 2),
                            toCrop(1, 0) * outer.x + toCrop(1, 1) * outer.y + toCrop(1, 2));
        EXPECT_LT(q.x, crop.cols / 2.0);
        EXPECT_NEAR(q.y, crop.rows / 2.0, 2);
        EXPECT_GT(crop.at<uchar>(cvRound(q.y), cvRound(q.x)), 200);
        // The crop's right half holds no dot.
        double brightest = 0;
        cv::minMaxLoc(crop.colRange(crop.cols / 2 + 4, crop.cols), nullptr, &brightest);
        EXPECT_LT(brightest, 100);
    }
}

TEST(Landmarks, RefusesEmptyImagesAndBoxes) {
    vela::Landmarks points{};
    EXPECT_THROW(vela::locateLandmarks(cv::Mat(), {0, 0, 10, 10}, points), cv::Exception);
    EXPECT_THROW(vela::locateLandmarks(cv::Mat(cv::Size(64, 64), CV_8UC1, 128), {0, 0, 0, 10}, points),
                 cv::Exception);
    EXPECT_THROW(vela::locateLandmarks(cv::Mat(cv::Size(64, 64), CV_32FC1), {0, 0, 10, 10}, points), cv::Exception);
}

TEST(Landmarks, BoxPastTheImageEdgesGivesPointsNearTheBox) {
    const cv::Mat image(120, 160, CV_8UC3, cv::Scalar(90, 120, 160));
    vela::Landmarks points{};
    const cv::Rect2f box(-40, 60, 100, 100);  // leaves the image on the left and at the bottom
    ASSERT_TRUE(vela::locateLandmarks(image, box, points));
    for (const cv::Point2f& p : points) {
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        EXPECT_NEAR(p.x, box.x + box.width / 2, box.width);
        EXPECT_NEAR(p.y, box.y + box.height / 2, box.height);
    }
}

// The looks (the networks' hidden layers) come from the same passes as the points: asking for
// them changes no point, and each holds rectified values, some of them lit by a face.
TEST(Landmarks, LooksComeWithThePointsOfTheSamePasses) {
    VELA_REQUIRE_SHARED_DATA(data);
    const std::string stem = data + "/300w_afw_helen/helen/trainset/1045887134_1";
    const cv::Mat photo = cv::imread(stem + ".jpg");
    vela::Landmarks truth, plain{}, withLooks{};
    ASSERT_FALSE(photo.empty());
    ASSERT_TRUE(readPts(stem + ".pts", truth));
    const auto eyes = vela::eyeCentres(truth);
    const cv::Rect2f box = vela::landmarkBoxFromEyes(eyes[0], eyes[1]);
    vela::LandmarkLooks looks;
    ASSERT_TRUE(vela::locateLandmarks(photo, box, plain));
    ASSERT_TRUE(vela::locateLandmarks(photo, box, withLooks, true, &looks));
    for (int i = 0; i < vela::kLandmarkCount; ++i) EXPECT_EQ(plain[i], withLooks[i]) << "point " << i;
    for (const cv::Mat* look : {&looks.face, &looks.eyeLeft, &looks.eyeRight, &looks.mouth}) {
        ASSERT_EQ(look->type(), CV_32FC1);
        ASSERT_EQ(look->total(), static_cast<size_t>(vela::kLandmarkLookSize));
        double lowest = 0, highest = 0;
        cv::minMaxLoc(*look, &lowest, &highest);
        EXPECT_GE(lowest, 0.0);
        EXPECT_GT(cv::countNonZero(*look), vela::kLandmarkLookSize / 20);
    }
    // The two eyes are read by one network in one pass, each from its own frame.
    EXPECT_GT(cv::norm(looks.eyeLeft, looks.eyeRight), 0.0);
}

// Annotated faces of the 300-W test split (no trainer saw them), from both starts: the eye box of
// slightly wrong eyes (as a caller gives them) and the library's own face box. The bound is
// loose (the model's accuracy is measured on the whole split in training/REPORT.md); it catches
// a start or a coordinate mapping gone wrong, which puts the eyes half an eye distance off.
TEST(Landmarks, EyeCentresLandNearTheAnnotatedEyes) {
    VELA_REQUIRE_SHARED_DATA(data);
    for (const char* name : {"afw/afw/1051618982_1", "helen/trainset/1045887134_1", "helen/trainset/1070861406_1",
                             "helen/trainset/1019068877_1"}) {
        SCOPED_TRACE(name);
        const std::string stem = data + "/300w_afw_helen/" + name;
        const cv::Mat photo = cv::imread(stem + ".jpg");
        vela::Landmarks truth;
        ASSERT_FALSE(photo.empty());
        ASSERT_TRUE(readPts(stem + ".pts", truth));
        const auto eyes = vela::eyeCentres(truth);
        const float d = static_cast<float>(distance(eyes[0], eyes[1]));

        vela::Landmarks found{};
        const cv::Point2f nudge(0.05f * d, -0.03f * d);
        ASSERT_TRUE(vela::locateLandmarks(photo, vela::landmarkBoxFromEyes(eyes[0] + nudge, eyes[1] - nudge), found));
        EXPECT_LT(worstEyeError(found, truth), 0.15);

        // The photos are small crops: enlarged, their faces reach the size the analysis looks for.
        cv::Mat large;
        cv::resize(photo, large, cv::Size(), 2, 2, cv::INTER_LINEAR);
        cv::Rect face;
        ASSERT_GT(vela::detectAndSelectFace(vela::ImageSource(large), face), 0);
        ASSERT_TRUE(vela::locateLandmarks(large, vela::landmarkBoxFromFace(cv::Rect2f(face)), found));
        for (cv::Point2f& p : found) p = (p + cv::Point2f(0.5f, 0.5f)) * 0.5f - cv::Point2f(0.5f, 0.5f);
        EXPECT_LT(worstEyeError(found, truth), 0.15);
    }
}

}  // namespace
