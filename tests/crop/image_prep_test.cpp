#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "crop/image_prep.h"
#include "detect/detect_fixtures.h"
#include "detect/eye_location.h"
#include "support/test_support.h"

namespace {

using vela::CImagePrep;

CImagePrep recognitionPrep(int32_t alignment = vela::ALIGN_EYES) {
    return CImagePrep(0, 53, cv::Size(128, 128), 32, alignment);
}

// 16-bit so that a pixel can hold its own coordinates: channel 0 = x, channel 1 = y. Bilinear
// sampling of a linear ramp is exact, so the warped image tells where each output pixel came from.
cv::Mat coordinateImage(int width, int height) {
    cv::Mat image(height, width, CV_16UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.at<cv::Vec3w>(y, x) = cv::Vec3w(ushort(x), ushort(y), 1000);
    return image;
}

TEST(CImagePrep, TargetsOfBothInstances) {
    struct Case {
        CImagePrep prep;
        cv::Point2f left, right, third;
    };
    const Case cases[] = {
        {recognitionPrep(), {37.5f, 32}, {90.5f, 32}, {37.5f, 85}},
        {vela::textureImagePrep(), {116, 152}, {396, 152}, {116, 432}},
        // With the mouth, the third point is one eye spacing below the eye midpoint.
        {recognitionPrep(vela::ALIGN_EYES_MOUTH), {37.5f, 32}, {90.5f, 32}, {64, 85}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.prep.m_dstLeftEye, c.left);
        EXPECT_EQ(c.prep.m_dstRightEye, c.right);
        EXPECT_EQ(c.prep.m_dstThird, c.third);
        EXPECT_EQ(c.prep.m_cropRect, cv::Rect(cv::Point(0, 0), c.prep.m_outSize));
    }
    const CImagePrep withMargin(10, 53, cv::Size(128, 128), 32, vela::ALIGN_EYES);
    EXPECT_EQ(withMargin.m_cropRect, cv::Rect(10, 10, 128, 128));
    EXPECT_EQ(withMargin.m_dstLeftEye, cv::Point2f(47.5f, 42));
}

TEST(CImagePrep, GivenEyesAtScaleOneAndOneHalf) {
    const CImagePrep prep = recognitionPrep();
    const vela::ImageSource source(coordinateImage(400, 400));
    struct Case {
        cv::Point left, right;
        double scale, shiftX, shiftY;
    };
    const Case cases[] = {
        {{100, 120}, {153, 120}, 1.0, -62.5, -88},
        {{100, 120}, {206, 120}, 0.5, -12.5, -28},
    };
    for (const Case& c : cases) {
        const cv::Mat expected = (cv::Mat_<double>(2, 3) << c.scale, 0, c.shiftX, 0, c.scale, c.shiftY);
        EXPECT_LT(cv::norm(prep.alignmentTransform(c.left, c.right, cv::Point2f(0, 0)), expected, cv::NORM_INF), 1e-9);

        cv::Point left = c.left, right = c.right;
        cv::Mat out;
        prep.cropImage(out, source, vela::EYES_GIVEN, left, right);
        ASSERT_EQ(out.size(), cv::Size(128, 128));
        ASSERT_EQ(out.type(), CV_16UC3);
        // Output pixel (u, v) samples the photograph at ((u - shiftX) / scale, (v - shiftY) / scale).
        for (int v : {0, 32, 85, 127})
            for (int u : {0, 37, 90, 127}) {
                const cv::Vec3w pixel = out.at<cv::Vec3w>(v, u);
                EXPECT_NEAR(pixel[0], (u - c.shiftX) / c.scale, 1.0) << u << "," << v;
                EXPECT_NEAR(pixel[1], (v - c.shiftY) / c.scale, 1.0) << u << "," << v;
            }
        // The given eyes are only read.
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
}

TEST(CImagePrep, EyesHandedInTheOtherOrderGiveTheSameUprightFace) {
    const CImagePrep prep = recognitionPrep();
    const vela::ImageSource source(coordinateImage(400, 400));
    cv::Point left(100, 120), right(153, 120);
    cv::Mat inOrder, swapped;
    prep.cropImage(inOrder, source, vela::EYES_GIVEN, left, right);
    prep.cropImage(swapped, source, vela::EYES_GIVEN, right, left);
    ASSERT_FALSE(swapped.empty());
    EXPECT_EQ(cv::norm(inOrder, swapped, cv::NORM_INF), 0);
    // Upright: x grows to the right and y downwards in the crop too.
    EXPECT_LT(swapped.at<cv::Vec3w>(64, 10)[0], swapped.at<cv::Vec3w>(64, 120)[0]);
    EXPECT_LT(swapped.at<cv::Vec3w>(10, 64)[1], swapped.at<cv::Vec3w>(120, 64)[1]);
}

TEST(CImagePrep, TiltedEyesComeOutLevelWithASimilarity) {
    const CImagePrep prep = recognitionPrep();
    const double angle = 10 * CV_PI / 180;
    const cv::Point2f left(200, 200);
    const cv::Point2f right(float(200 + 80 * std::cos(angle)), float(200 + 80 * std::sin(angle)));
    const cv::Mat t = prep.alignmentTransform(left, right, cv::Point2f(0, 0));
    auto map = [&](cv::Point2f p) {
        return cv::Point2f(float(t.at<double>(0, 0) * p.x + t.at<double>(0, 1) * p.y + t.at<double>(0, 2)),
                           float(t.at<double>(1, 0) * p.x + t.at<double>(1, 1) * p.y + t.at<double>(1, 2)));
    };
    EXPECT_LT(cv::norm(map(left) - cv::Point2f(37.5f, 32)), 1e-3);
    EXPECT_LT(cv::norm(map(right) - cv::Point2f(90.5f, 32)), 1e-3);
    // Rotation and uniform scale only.
    EXPECT_NEAR(t.at<double>(0, 0), t.at<double>(1, 1), 1e-9);
    EXPECT_NEAR(t.at<double>(0, 1), -t.at<double>(1, 0), 1e-9);
    EXPECT_NEAR(std::hypot(t.at<double>(0, 0), t.at<double>(1, 0)), 53.0 / 80, 1e-6);
}

TEST(CImagePrep, ThirdPointFromAHintLiesOnTheMidlinePerpendicular) {
    // Level eyes: the perpendicular through the midpoint is the vertical line x = 150.
    EXPECT_EQ(vela::sourceThirdPoint({100, 100}, {200, 100}, {170, 190}), cv::Point2f(150, 190));
    EXPECT_EQ(vela::sourceThirdPoint({100, 100}, {200, 100}, {0, 0}), cv::Point2f(100, 200));
}

TEST(CImagePrep, PrepareGivesGreyOrColourOfTheOutputSize) {
    const CImagePrep prep = recognitionPrep();
    cv::Mat colourImage(300, 300, CV_8UC3), greyImage(300, 300, CV_8UC1);
    cv::randu(colourImage, 0, 256);
    cv::randu(greyImage, 0, 256);
    struct Case {
        cv::Mat image;
        bool colour;
        int type;
    };
    const Case cases[] = {{colourImage, false, CV_8UC1},
                          {colourImage, true, CV_8UC3},
                          {greyImage, false, CV_8UC1},
                          {greyImage, true, CV_8UC3}};
    for (const Case& c : cases) {
        cv::Point left(120, 130), right(173, 130);
        cv::Mat out;
        prep.prepare(out, vela::ImageSource(c.image), vela::EYES_GIVEN, left, right, c.colour);
        EXPECT_EQ(out.size(), cv::Size(128, 128));
        EXPECT_EQ(out.type(), c.type);
    }
}

TEST(CImagePrep, NothingToCutGivesAnEmptyResult) {
    const CImagePrep prep = recognitionPrep();
    cv::Mat image(300, 300, CV_8UC3, cv::Scalar::all(50));
    struct Case {
        const char* what;
        cv::Mat image;
        cv::Point left, right;
    };
    const Case cases[] = {
        {"empty image", cv::Mat(), {100, 100}, {153, 100}},
        {"coincident eyes", image, {100, 100}, {100, 100}},
    };
    for (const Case& c : cases) {
        cv::Point left = c.left, right = c.right;
        cv::Mat out(5, 5, CV_8UC1);
        prep.prepare(out, vela::ImageSource(c.image), vela::EYES_GIVEN, left, right, false);
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

TEST(CImagePrep, APhotographWithoutAFaceGivesNothingUnlessTheEyesAreGiven) {
    cv::Mat image(400, 400, CV_8UC3, cv::Scalar(120, 130, 140));
    cv::circle(image, cv::Point(200, 200), 60, cv::Scalar(60, 70, 80), -1);
    const vela::ImageSource source(image);
    for (int32_t alignment : {vela::ALIGN_EYES, vela::ALIGN_NONE})
        for (int32_t eyes : {vela::EYES_DETECT, vela::EYES_REQUIRED}) {
            const CImagePrep prep = recognitionPrep(alignment);
            cv::Point left(-1, -1), right(-1, -1);
            cv::Mat out(3, 3, CV_8UC1);
            prep.prepare(out, source, eyes, left, right, true);
            EXPECT_TRUE(out.empty()) << alignment << " " << eyes;
            // Nothing was found, so nothing is reported.
            EXPECT_EQ(left, cv::Point(-1, -1));
            EXPECT_EQ(right, cv::Point(-1, -1));
        }
}

TEST(CImagePrep, APortraitWithoutGivenEyesIsCutAtTheEyesItFinds) {
    const cv::Mat photo = detect_test::astronautScaled(2);
    REQUIRE_ASTRONAUT(photo);
    const vela::ImageSource source(photo);
    const cv::Point handRight(494, 204), handLeft(406, 202);
    const CImagePrep prep = recognitionPrep();
    // With alignment, prepare asks for the eyes it finds and reports them.
    cv::Point left(-1, -1), right(-1, -1);
    cv::Mat found;
    prep.prepare(found, source, vela::EYES_DETECT, left, right, false);
    ASSERT_EQ(found.size(), cv::Size(128, 128));
    EXPECT_LT(cv::norm(left - handLeft), 9);
    EXPECT_LT(cv::norm(right - handRight), 9);
    // The crop is the one the reported eyes give when handed in.
    cv::Mat given;
    prep.prepare(given, source, vela::EYES_GIVEN, left, right, false);
    EXPECT_EQ(cv::norm(found, given, cv::NORM_INF), 0);

    // A face box: the eyes are located inside it and the crop cut as for given eyes.
    cv::Point boxLeft, boxRight;
    vela::CEyeVerifier verifier;
    const cv::Rect box(330, 110, 240, 240);
    verifier.locate(source, box);
    boxLeft = verifier.m_leftEye, boxRight = verifier.m_rightEye;
    EXPECT_LT(cv::norm(boxLeft - handLeft), 9);
    EXPECT_LT(cv::norm(boxRight - handRight), 9);
    cv::Mat fromBox, fromEyes;
    prep.cropFromBox(fromBox, source, box);
    prep.prepare(fromEyes, source, vela::EYES_GIVEN, boxLeft, boxRight, false);
    ASSERT_EQ(fromBox.size(), cv::Size(128, 128));
    EXPECT_EQ(cv::norm(fromBox, fromEyes, cv::NORM_INF), 0);
}

TEST(CImagePrep, WithoutAlignmentTheFaceBoxComesFromTheEyes) {
    const CImagePrep prep = recognitionPrep(vela::ALIGN_NONE);
    // A bright square exactly where the 269 x 269 box of eyes 100 apart lies: 84 left of the left
    // eye, 104 above the eye line.
    cv::Mat image(600, 600, CV_8UC1, cv::Scalar(0));
    image(cv::Rect(200 - 84, 300 - 104, 269, 269)).setTo(200);
    cv::Point left(200, 300), right(300, 300);
    cv::Mat out;
    prep.cropImage(out, vela::ImageSource(image), vela::EYES_GIVEN, left, right);
    ASSERT_EQ(out.size(), cv::Size(128, 128));
    // Inside the box everywhere except the rim the resize filter reaches across.
    EXPECT_EQ(cv::norm(out(cv::Rect(2, 2, 124, 124)), cv::Mat(124, 124, CV_8UC1, cv::Scalar(200)), cv::NORM_INF), 0);

    // A box reaching outside the photograph gives nothing.
    cv::Point nearEdgeLeft(50, 300), nearEdgeRight(150, 300);
    prep.cropImage(out, vela::ImageSource(image), vela::EYES_GIVEN, nearEdgeLeft, nearEdgeRight);
    EXPECT_TRUE(out.empty());

    cv::Point a(1, 1), b(2, 2);
    vela_test::expectCvError([&] { prep.cropImage(out, vela::ImageSource(image), vela::EYES_REQUIRED, a, b); },
                             "eyes != EYES_REQUIRED || m_alignment != ALIGN_NONE");
}

}  // namespace
