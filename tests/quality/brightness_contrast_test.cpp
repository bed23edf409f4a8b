#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "quality/brightness_contrast.h"

namespace {

TEST(ContrastStretch, PercentileBinsFromBothEnds) {
    struct Case {
        std::vector<std::pair<int, int>> bins;  // (value, count)
        float gain, offset;
    };
    const Case cases[] = {
        // 1000 values: q = 5. Five at 10 and five at 200 make the ends.
        {{{10, 5}, {100, 990}, {200, 5}}, 255.0f / 190, -10 * 255.0f / 190},
        // Four at each end do not reach q: the ends move to 100 and 150.
        {{{10, 4}, {100, 496}, {150, 496}, {200, 4}}, 255.0f / 50, -100 * 255.0f / 50},
        // At most 100 values: q rounds to 0, no bin is added, lo = -1, hi = 256.
        {{{0, 50}, {255, 50}}, 255.0f / 257, 255.0f / 257},
        {{{128, 1}}, 255.0f / 257, 255.0f / 257},
        // Everything in one bin: nothing to stretch.
        {{{77, 5000}}, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        int histogram[256] = {};
        int counted = 0;
        for (const auto& [value, count] : c.bins) histogram[value] += count, counted += count;
        const vela::ContrastStretch stretch = vela::contrastStretch(histogram, counted);
        EXPECT_FLOAT_EQ(stretch.gain, c.gain) << counted;
        EXPECT_FLOAT_EQ(stretch.offset, c.offset) << counted;
    }
}

TEST(CheckFaceBrightness, TwoToneFaceStretchesItsTwoLevelsToTheEnds) {
    // The face box's left half is 60 in every channel, its right half 180; resampling blends
    // only a seam, far less than the 0.5 % taken from each end.
    cv::Mat photo(800, 900, CV_8UC3, cv::Scalar(60, 60, 60));
    photo.colRange(450, 900).setTo(cv::Scalar(180, 180, 180));
    vela::ImageSource source(photo);
    vela::AnalysisResults results;
    results.m_faceRect = cv::Rect(150, 100, 600, 600);
    vela::checkFaceBrightness(source, results);
    EXPECT_FLOAT_EQ(results.m_contrastGain, 255.0f / 120);
    EXPECT_FLOAT_EQ(results.m_contrastOffset, -60 * 255.0f / 120);
}

TEST(CheckFaceBrightness, OnlyTheCentralDiscCounts) {
    // Black corners outside the disc of radius 0.45 width do not lower the stretch.
    cv::Mat photo(400, 400, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::circle(photo, cv::Point(200, 200), 150, cv::Scalar(90, 120, 200), cv::FILLED);
    vela::ImageSource source(photo);
    vela::AnalysisResults results;
    results.m_faceRect = cv::Rect(50, 50, 300, 300);
    vela::checkFaceBrightness(source, results);
    EXPECT_FLOAT_EQ(results.m_contrastGain, 255.0f / (200 - 90));
    EXPECT_FLOAT_EQ(results.m_contrastOffset, -90 * 255.0f / (200 - 90));
}

}  // namespace
