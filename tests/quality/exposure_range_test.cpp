#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "quality/exposure_range.h"

namespace {

using vela::AnalysisResults;

AnalysisResults eyesAt(cv::Point eyeA, cv::Point eyeB) {
    AnalysisResults results;
    results.m_eyeA = eyeA;
    results.m_eyeB = eyeB;
    return results;
}

// Grey tiles of 16 x 16 pixels holding the values first .. first + levels - 1, repeated: every
// part of the face larger than a tile holds each of them.
cv::Mat tiledLevels(cv::Size size, int levels, int first = 0) {
    cv::Mat image(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const uchar v = uchar(first + ((y % 16) * 16 + x % 16) % levels);
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(v, v, v);
        }
    return image;
}

TEST(ExposureRegion, TwoByThreeEyeDistancesAroundTheEyes) {
    // D = 100: x = 100 - 50, y = 200 - 130, 200 x 300.
    EXPECT_EQ(vela::exposureRegion(eyesAt({200, 200}, {100, 200})), cv::Rect(50, 70, 200, 300));
    // Given eyes in swapped order: the left one still serves as eye B.
    EXPECT_EQ(vela::exposureRegion(eyesAt({100, 200}, {200, 200})), cv::Rect(50, 70, 200, 300));
    // Eyes one above the other: no extent.
    EXPECT_EQ(vela::exposureRegion(eyesAt({100, 260}, {100, 200})).area(), 0);
}

TEST(ExposureRegion, FromTheFaceBoxWhenTheEyesAreUnusable) {
    // Face box (100, 100, 300, 300): eyes estimated at x 194 and 306, row 216; D = 112.
    const cv::Rect fromBox(138, 70, 224, 336);
    AnalysisResults notFound = eyesAt({0, 0}, {0, 0});
    AnalysisResults oneMissing = eyesAt({300, 200}, {0, 0});
    AnalysisResults hidden = eyesAt({300, 200}, {200, 200});
    hidden.m_flagsA = vela::FA_EYES_UNRELIABLE;
    hidden.m_flagsC = vela::FC_FEATURE_NOT_FOUND;
    AnalysisResults unreliableOnly = eyesAt({300, 200}, {200, 200});
    unreliableOnly.m_flagsA = vela::FA_EYES_UNRELIABLE;
    for (AnalysisResults* r : {&notFound, &oneMissing, &hidden, &unreliableOnly}) r->m_faceRect = cv::Rect(100, 100, 300, 300);
    EXPECT_EQ(vela::exposureRegion(notFound), fromBox);
    EXPECT_EQ(vela::exposureRegion(oneMissing), fromBox);
    EXPECT_EQ(vela::exposureRegion(hidden), fromBox);
    EXPECT_EQ(vela::exposureRegion(unreliableOnly), cv::Rect(150, 70, 200, 300));
}

TEST(HighlightFraction, ShareAtTheBrightestOccurringLevelOfAnyChannel) {
    // Blue and green take 100 different values (1 % at the top); red is 60 but for 10 of the
    // 100 pixels at 250.
    cv::Mat image(10, 10, CV_8UC3);
    for (int i = 0; i < 100; ++i) image.at<cv::Vec3b>(i / 10, i % 10) = cv::Vec3b(uchar(i), uchar(100 + i), 60);
    const cv::Mat all(10, 10, CV_8UC1, cv::Scalar(255));
    for (int x = 0; x < 10; ++x) image.at<cv::Vec3b>(0, x)[2] = 250;
    EXPECT_EQ(vela::highlightFraction(image, all), 0.1f);
    EXPECT_FALSE(vela::exposureRangeBad(128, vela::highlightFraction(image, all)));
    image.at<cv::Vec3b>(1, 0)[2] = 250;
    EXPECT_EQ(vela::highlightFraction(image, all), 0.11f);
    EXPECT_TRUE(vela::exposureRangeBad(128, vela::highlightFraction(image, all)));
    // Only the masked pixels count.
    cv::Mat lower = all.clone();
    lower.row(0).setTo(0);
    EXPECT_EQ(vela::highlightFraction(image, lower), 1.0f / 90) << "one red 250 among the 90 pixels left";
    EXPECT_EQ(vela::highlightFraction(image, cv::Mat::zeros(10, 10, CV_8UC1)), 0.0f);
}

TEST(CheckExposureRange, FewerThan128GreyLevelsIsAFinding) {
    struct Case {
        int levels;
        bool bad;
    };
    for (const Case c : {Case{127, true}, Case{128, false}, Case{200, false}}) {
        vela::ImageSource source(tiledLevels(cv::Size(400, 500), c.levels, 20));
        AnalysisResults results = eyesAt({200, 200}, {100, 200});
        vela::checkExposureRange(source, results);
        EXPECT_EQ(results.m_greyLevelCount, c.levels);
        EXPECT_EQ((results.m_flagsC & vela::FC_EXPOSURE_RANGE) != 0, c.bad) << c.levels;
    }
}

TEST(CheckExposureRange, AnOverexposedForeheadIsAFinding) {
    // Rows from the top of the face ellipse get red = 255 until they hold the given share.
    for (const double share : {0.09, 0.11}) {
        cv::Mat photo = tiledLevels(cv::Size(400, 500), 200, 20);
        AnalysisResults results = eyesAt({200, 200}, {100, 200});
        const cv::Rect region = vela::exposureRegion(results);
        const cv::Mat mask = vela::ellipseMask(region);
        const int inside = cv::countNonZero(mask);
        int marked = 0;
        for (int y = 0; y < mask.rows && marked < share * inside; ++y)
            for (int x = 0; x < mask.cols; ++x)
                if (mask.at<uchar>(y, x)) {
                    photo.at<cv::Vec3b>(region.y + y, region.x + x)[2] = 255;
                    ++marked;
                }
        vela::ImageSource source(photo);
        vela::checkExposureRange(source, results);
        EXPECT_EQ((results.m_flagsC & vela::FC_EXPOSURE_RANGE) != 0, share > 0.1) << share;
    }
}

TEST(CheckExposureRange, ARegionOutsideThePhotographMeasuresNothing) {
    vela::ImageSource source(tiledLevels(cv::Size(400, 500), 10));
    for (AnalysisResults results : {eyesAt({2200, 200}, {2100, 200}), eyesAt({100, 260}, {100, 200})}) {
        vela::checkExposureRange(source, results);
        EXPECT_EQ(results.m_greyLevelCount, 0);
        EXPECT_EQ(results.m_flagsC, 0u);
    }
}

}  // namespace
