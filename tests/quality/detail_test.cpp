/*
 * Tests the detail feature row, the linear detail decision and the detail check on synthetic grey
 * images. The row is read as two blur residuals, seven bins by gradient bit length, a spread term
 * and the mean over 128. The decision is compared with a hand-computed weighted sum, and the whole
 * check must flag a uniform face.
 */
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "quality/detail.h"

namespace {

// The shape is checked with EXPECT, not ASSERT, so a wrong size is reported but the values are
// still copied.
std::vector<float> features(const cv::Mat& grey) {
    const cv::Mat row = vela::detailFeatures(grey);
    EXPECT_EQ(row.size(), cv::Size(11, 1));
    return std::vector<float>(row.begin<float>(), row.end<float>());
}

TEST(DetailFeatures, UniformGreyFace) {
    for (const int grey : {0, 100, 200}) {
        // A flat patch has no residual and no gradient, so all of the bins' weight of 8 lands in
        // bin 0; the last value is grey / 128, e.g. 200 gives 1.5625.
        const std::vector<float> f = features(cv::Mat(290, 226, CV_8UC1, cv::Scalar(grey)));
        const std::vector<float> expected = {0, 0, 8, 0, 0, 0, 0, 0, 0, 0, grey / 128.0f};
        for (int i = 0; i < 11; ++i) EXPECT_FLOAT_EQ(f[i], expected[i]) << "feature " << i << ", grey " << grey;
    }
}

TEST(DetailFeatures, GradientHistogramByBitLength) {
    // Columns alternate between 0 and `step`: every gradient pixel has the value `step`.
    struct Case {
        int step, bin;  // bin -1: counted in none
    };
    // The bin is the step's bit length: 4..7 need three bits and give bin 2. 128 and 255 need
    // eight bits, beyond bins 0..6, so all seven bins stay 0.
    const Case cases[] = {{0, 0}, {1, 1}, {3, 1}, {4, 2}, {7, 2}, {8, 3}, {15, 3}, {16, 4},
                          {31, 4}, {32, 5}, {63, 5}, {64, 6}, {127, 6}, {128, -1}, {255, -1}};
    for (const Case& c : cases) {
        cv::Mat grey(40, 60, CV_8UC1, cv::Scalar(0));
        // Odd columns get `step` and even columns stay 0, so each horizontal neighbour pair
        // differs by exactly `step`.
        for (int x = 1; x < grey.cols; x += 2) grey.col(x).setTo(c.step);
        const std::vector<float> f = features(grey);
        for (int bin = 0; bin < 7; ++bin) EXPECT_FLOAT_EQ(f[2 + bin], bin == c.bin ? 8.0f : 0.0f) << "step " << c.step;
    }
}

TEST(DetailFeatures, BlurResidualsGrowWithFineDetail) {
    // Fine noise changes more under a light blur than a smooth ramp does.
    cv::Mat noise(120, 100, CV_8UC1), ramp(120, 100, CV_8UC1);
    cv::randu(noise, 0, 256);
    for (int x = 0; x < ramp.cols; ++x) ramp.col(x).setTo(2 * x);
    const std::vector<float> fn = features(noise), fr = features(ramp);
    EXPECT_GT(fn[0], 20.0f);
    EXPECT_GT(fn[1], fn[0]) << "a second blur moves further from the original";
    EXPECT_LT(fr[0], 0.5f) << "a linear ramp is nearly unchanged by a symmetric blur (borders aside)";
    // The ramp's mean is 99, so feature 10 is again mean / 128.
    EXPECT_NEAR(fr[9], 57.7350f / 8, 1e-3);  // the standard deviation of 0, 2, .., 198, divided by 8
    EXPECT_NEAR(fr[10], 99.0f / 128, 1e-6);
}

TEST(DetailClassifierA, DecisionIsTheGivenLinearFunction) {
    // v = w . x - rho with the classifier's given weights.
    const float w[11] = {-4.30087280f, 7.55582952f, 4.50638437f, 6.88385582f, 5.93471861f, 4.45808125f,
                         7.31599283f, -25.6701164f, -3.45538592f, 0.493139029f, -1.63304281f};
    const double rho = 59.039939390860241;
    cv::Mat x(1, 11, CV_32F);
    // Random inputs in [0, 3) exercise every weight at once.
    cv::randu(x, 0, 3);
    double expected = -rho;
    for (int i = 0; i < 11; ++i) expected += double(w[i]) * x.at<float>(i);
    EXPECT_NEAR(vela::detailDecision(x), expected, 1e-4);
}

TEST(CheckDetail, AUniformFaceLacksDetail) {
    // Features (0, 0, 8, 0, ..., 0, 1): v = 8 * 4.50638 - 1.63304 - 59.03994 = -24.62.
    cv::Mat photo(700, 700, CV_8UC3, cv::Scalar(128, 128, 128));
    vela::ImageSource source(photo);
    vela::AnalysisResults results;
    results.m_faceRect = cv::Rect(100, 100, 400, 400);
    // The 290 x 226 patch is scored directly first; then the full check on the uniform photograph
    // must set the flag.
    EXPECT_NEAR(vela::detailDecision(vela::detailFeatures(cv::Mat(290, 226, CV_8UC1, cv::Scalar(128)))),
                8 * 4.50638437 - 1.63304281 - 59.039939390860241, 1e-4);
    vela::checkDetail(source, results);
    EXPECT_TRUE(results.m_flagsC & vela::FC_DETAIL_CLASS_A);
}

}  // namespace
