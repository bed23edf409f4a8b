/*
 * Tests the skin-colour check at several levels. It covers the nine features of a face patch
 * (three channel means first, then six values that are zero for a uniform patch) and the inner
 * ellipse they are read from. It also covers how large face rectangles are scaled down and the
 * pass or flag verdict on noisy uniform colours and on a real portrait.
 */
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "quality/region_statistics.h"
#include "quality/skin_colour.h"
#include "support/test_support.h"

namespace {

TEST(SkinColourFeatures, AUniformFaceHasMeansAndNoSpread) {
    const cv::Mat patch(90, 70, CV_8UC3, cv::Scalar(90, 120, 180));
    cv::Mat features;
    EXPECT_GT(vela::skinColourFeatures(patch, features), 0);
    const float expected[9] = {90, 120, 180, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(features.at<float>(i), expected[i], 0.05f) << "feature " << i;
}

TEST(SkinColourFeatures, OnlyTheInnerEllipseCounts) {
    // A 100 x 100 patch keeps a margin of 5 on each side: the ellipse spans 90 x 90. Paint the
    // margin and the corners outside the ellipse blue; inside it stays the skin tone.
    cv::Mat patch(100, 100, CV_8UC3, cv::Scalar(255, 0, 0));
    cv::Mat inner = patch(cv::Rect(5, 5, 90, 90));
    // The mask is made for a rectangle at the origin because it is applied to the 90 x 90 inner
    // view, not to the whole patch.
    inner.setTo(cv::Scalar(90, 120, 180), vela::ellipseMask(cv::Rect(0, 0, 90, 90)));
    cv::Mat features;
    // The returned count equals the ellipse's pixel count, so neither the blue margin nor the blue
    // corners are counted.
    EXPECT_EQ(vela::skinColourFeatures(patch, features), cv::countNonZero(vela::ellipseMask(cv::Rect(0, 0, 90, 90))));
    EXPECT_NEAR(features.at<float>(0), 90, 0.05f);
    // Feature 3 is zero for a uniform patch, so it stays near zero here only if no blue pixel
    // enters the statistics.
    EXPECT_NEAR(features.at<float>(3), 0, 0.5f);
}

TEST(SkinColourPatch, FacesAbove10000PixelsAreScaledDown) {
    vela::ImageSource source(cv::Mat(600, 600, CV_8UC3, cv::Scalar(1, 2, 3)));
    const cv::Mat small = vela::skinColourPatch(source, cv::Rect(10, 20, 100, 100));
    EXPECT_EQ(small.size(), cv::Size(100, 100));
    EXPECT_EQ(small.data, source.image().ptr(20, 10)) << "10000 pixels are used in place";
    const cv::Mat large = vela::skinColourPatch(source, cv::Rect(10, 20, 400, 400));
    // 400 x 400 is 160000 pixels; halving each side twice brings it to 100 x 100, back to 10000.
    EXPECT_EQ(large.size(), cv::Size(100, 100));
    const cv::Mat wide = vela::skinColourPatch(source, cv::Rect(0, 0, 500, 80));  // 40000 pixels
    // Halving each side gives 250 x 40 = 10000 pixels, keeping the 25:4 shape of the rectangle.
    EXPECT_EQ(wide.size(), cv::Size(250, 40));
}

TEST(CheckSkinColour, SkinTonesPassOtherColoursAreFlagged) {
    struct Case {
        cv::Scalar bgr;
        bool bad;
    };
    const Case cases[] = {
        {{120, 150, 200}, false}, {{90, 120, 180}, false}, {{60, 80, 120}, false},  // light to dark skin
        {{128, 128, 128}, true},  {{200, 200, 200}, true},                          // grey
        {{200, 120, 60}, true},   {{60, 200, 60}, true},   {{40, 60, 230}, true},   // blue, green, saturated red
    };
    for (const Case& c : cases) {
        cv::Mat photo(300, 300, CV_8UC3, c.bgr);
        cv::Mat noise(photo.size(), CV_16SC3), noisy;
        // The noise is added in signed 16-bit form so negative offsets don't wrap; converting back
        // to 8 bits saturates at 0 and 255.
        cv::randn(noise, 0, 8);
        photo.convertTo(noisy, CV_16SC3);
        noisy += noise;
        noisy.convertTo(photo, CV_8UC3);
        vela::ImageSource source(photo);
        vela::AnalysisResults results;
        results.m_faceRect = cv::Rect(50, 50, 200, 200);
        vela::checkSkinColour(source, results);
        EXPECT_EQ((results.m_flagsC & vela::FC_SKIN_COLOUR_BAD) != 0, c.bad) << c.bgr;
    }
}

TEST(CheckSkinColour, ARealFacePasses) {
    const cv::Mat astronaut = vela_test::astronautPortrait();
    if (astronaut.empty()) GTEST_SKIP() << "python3-skimage's astronaut.png not installed";
    vela::ImageSource source(astronaut);
    vela::SkinColorAnalysis analyser;
    ASSERT_TRUE(analyser.run(source, cv::Rect(165, 60, 120, 120)));
    EXPECT_GT(analyser.m_score, 0.5f);
}

}  // namespace
