/*
 * Checks vela::binnedHistogram against OpenCV's cv::calcHist on a random 8-bit image. It runs over
 * an offset sub-rectangle, several bin widths, and with and without a mask; the helper builds the
 * expected counts with the same bin layout.
 */
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "quality/region_statistics.h"

namespace {

// OpenCV's histogram of the same pixels, bins of `binWidth` values, as the oracle.
std::vector<int> calcHistCounts(const cv::Mat& image, const cv::Mat& mask, int binWidth) {
    // Bins cover 0..255 in steps of binWidth: width 3 gives 255 / 3 + 1 = 86 bins, and the upper
    // bound 86 * 3 = 258 keeps the last bin as wide as the others.
    const int bins = 255 / binWidth + 1;
    const int channel = 0;
    const float range[] = {0, float(bins * binWidth)};
    const float* ranges[] = {range};
    cv::Mat histogram;
    cv::calcHist(&image, 1, &channel, mask, histogram, 1, &bins, ranges);
    std::vector<int> counts;
    for (int i = 0; i < bins; ++i) counts.push_back(int(histogram.at<float>(i)));
    return counts;
}

TEST(BinnedHistogram, AgreesWithCalcHistWithAndWithoutMask) {
    cv::Mat image(37, 53, CV_8UC1), mask(37, 53, CV_8UC1);
    cv::RNG rng(7);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    rng.fill(mask, cv::RNG::UNIFORM, 0, 3);  // about a third of the pixels left out; 1 and 2 count
    // The region is a view whose rows are 53 pixels apart, not 40, so the counts are right only if
    // row strides are followed.
    const cv::Mat region = image(cv::Rect(3, 2, 40, 30)), regionMask = mask(cv::Rect(3, 2, 40, 30));
    for (const int binWidth : {1, 3, 4, 16}) {
        for (const bool masked : {false, true}) {
            const cv::Mat m = masked ? regionMask : cv::Mat();
            std::vector<int> counters(256, 5);  // not cleared by the function: counts add up
            const int counted = vela::binnedHistogram(region, counters.data(), m, binWidth);
            const std::vector<int> expected = calcHistCounts(region, m, binWidth);
            EXPECT_EQ(counted, masked ? cv::countNonZero(regionMask) : int(region.total()));
            for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(counters[i], 5 + expected[i]) << "bin " << i << ", width " << binWidth << ", mask " << masked;
            // With width 16 only counters 0..15 are touched; the other 240 must keep their
            // starting 5.
            for (size_t i = expected.size(); i < counters.size(); ++i) EXPECT_EQ(counters[i], 5) << "past the last bin";
        }
    }
}

}  // namespace
