// White-balance steps from the mean colour of the middle third of columns.
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "adjust/white_balance.h"
#include "vela/vela.h"

namespace {

ImageBuffer rawBuffer(const cv::Mat& image) {
    return ImageBuffer{image.data, int32_t(image.total() * image.elemSize()), image.cols, image.rows, 0};
}

// requires: a continuous 8-bit 3-channel image.
int32_t evalSteps(const cv::Mat& image, int32_t steps[2]) {
    const ImageBuffer buffer = rawBuffer(image);
    return VELA_EvalWhiteBalanceCompensation(&buffer, steps);
}

TEST(WhiteBalance, UniformColoursGiveTheHandComputedSteps) {
    struct Case {
        cv::Scalar bgr;
        int32_t status;
        int32_t step0, step1;
    };
    const Case cases[] = {
        {{128, 128, 128}, VELA_OK, 0, 0},
        {{255, 255, 255}, VELA_OK, 0, 0},
        {{100, 100, 200}, VELA_OK, -9, 9},  // ln 0.5 twice: -25.63, 21.39, limited
        {{110, 100, 100}, VELA_OK, 3, 3},   // ln 1.1 = 0.0953: 3.14, 2.55
        {{100, 110, 100}, VELA_OK, 0, -5},  // ln 1.1 on G: 0.39, -5.49
        {{0, 100, 100}, VELA_OK, -9, -9},   // no blue: ln 0 = -inf takes the limit
        {{0, 0, 100}, VELA_ERROR, 0, 0},    // -inf - -inf: undefined
        {{50, 50, 0}, VELA_ERROR, 0, 0},    // red mean 0
        {{0, 0, 0}, VELA_ERROR, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "BGR " << c.bgr);
        int32_t steps[2] = {77, 77};
        EXPECT_EQ(evalSteps(cv::Mat(30, 30, CV_8UC3, c.bgr), steps), c.status);
        if (c.status == VELA_OK) {
            EXPECT_EQ(steps[0], c.step0);
            EXPECT_EQ(steps[1], c.step1);
        } else {
            EXPECT_EQ(steps[0], 77);  // nothing written
            EXPECT_EQ(steps[1], 77);
        }
    }
}

TEST(WhiteBalance, OnlyTheMiddleThirdOfColumnsCounts) {
    // 10 columns: the band is columns 3, 4 and 5 (10 / 3 to 2 * 10 / 3, exclusive).
    cv::Mat image(12, 10, CV_8UC3, cv::Scalar(110, 100, 100));
    int32_t steps[2] = {};
    ASSERT_EQ(evalSteps(image, steps), VELA_OK);
    ASSERT_EQ(steps[0], 3);
    ASSERT_EQ(steps[1], 3);
    // Strong casts on columns 0-2 and 6-9 must leave the steps alone.
    image.colRange(0, 3).setTo(cv::Scalar(255, 0, 10));
    image.colRange(6, 10).setTo(cv::Scalar(0, 255, 40));
    ASSERT_EQ(evalSteps(image, steps), VELA_OK);
    EXPECT_EQ(steps[0], 3);
    EXPECT_EQ(steps[1], 3);
    // A cast on a column of the band does change them.
    image.col(5).setTo(cv::Scalar(255, 0, 10));
    ASSERT_EQ(evalSteps(image, steps), VELA_OK);
    EXPECT_NE(steps[0], 3);
}

TEST(WhiteBalance, ReadsEncodedImagesAndRefusesEmptyOrUndecodableOnes) {
    std::vector<unsigned char> png;
    cv::imencode(".png", cv::Mat(20, 21, CV_8UC3, cv::Scalar(100, 100, 200)), png);
    ImageBuffer encoded{png.data(), int32_t(png.size()), 0, 0, 1};
    int32_t steps[2] = {};
    ASSERT_EQ(VELA_EvalWhiteBalanceCompensation(&encoded, steps), VELA_OK);
    EXPECT_EQ(steps[0], -9);
    EXPECT_EQ(steps[1], 9);

    const unsigned char garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const ImageBuffer undecodable{garbage, int32_t(sizeof garbage), 0, 0, 1};
    const ImageBuffer empty{nullptr, 0, 0, 0, 0};
    const cv::Mat oneColumn(5, 1, CV_8UC3, cv::Scalar::all(128));
    EXPECT_EQ(VELA_EvalWhiteBalanceCompensation(&undecodable, steps), VELA_ERROR);
    EXPECT_EQ(VELA_EvalWhiteBalanceCompensation(&empty, steps), VELA_ERROR);
    EXPECT_EQ(evalSteps(oneColumn, steps), VELA_ERROR);  // no column in the middle band
    EXPECT_EQ(VELA_EvalWhiteBalanceCompensation(nullptr, steps), VELA_ERROR);
    EXPECT_EQ(VELA_EvalWhiteBalanceCompensation(&encoded, nullptr), VELA_ERROR);
}

}  // namespace
