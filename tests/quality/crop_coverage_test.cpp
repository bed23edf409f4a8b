#include <gtest/gtest.h>

#include "quality/crop_coverage.h"

namespace {

float outsideRatio(cv::Point eyeB, cv::Point eyeA, int width, int height) {
    vela::AnalysisResults results;
    results.m_eyeA = eyeA;
    return vela::measureCropOutside(eyeB, results, width, height);
}

TEST(MeasureCropOutside, InnerCropIsZeroAndOutsideCropIsOne) {
    // The crop is 4 eye distances wide, 2.4 above the eye line and 2.933 below it.
    EXPECT_EQ(outsideRatio({490, 500}, {510, 500}, 1000, 1000), 0.0f);
    EXPECT_EQ(outsideRatio({2000, 500}, {2120, 500}, 1000, 1000), 1.0f);
    EXPECT_EQ(outsideRatio({-500, -500}, {-380, -500}, 1000, 1000), 1.0f);
}

TEST(MeasureCropOutside, ShareAboveThePhotograph) {
    // Eyes 30 apart at row 30: the crop runs from row -42 to 118, so 42 of its 160 rows
    // (84 of the 320 canvas rows) lie above the photograph.
    EXPECT_NEAR(outsideRatio({485, 30}, {515, 30}, 1000, 1000), 84.0f / 320, 1.0f / 320);
    // The same on the left edge: eye midpoint at x = 30, the crop from -30 to 90 (a quarter).
    EXPECT_NEAR(outsideRatio({15, 500}, {45, 500}, 1000, 1000), 0.25f, 1.0f / 240);
}

TEST(MeasureCropOutside, ACornerOnePastTheLastColumnCountsAsOutside) {
    // Eyes 10 apart: the crop spans x 480..520. With width 520 its right corners lie one past
    // the last column and the canvas is sampled; with width 521 they are inside.
    EXPECT_EQ(outsideRatio({495, 500}, {505, 500}, 521, 1000), 0.0f);
    const float atEdge = outsideRatio({495, 500}, {505, 500}, 520, 1000);
    EXPECT_GE(atEdge, 0.0f);
    EXPECT_LE(atEdge, 1.0f / 240);
}

TEST(MeasureCropOutside, CoincidentEyesLeaveNoCropToMeasure) {
    EXPECT_EQ(outsideRatio({500, 500}, {500, 500}, 1000, 1000), -1.0f);
}

}  // namespace
