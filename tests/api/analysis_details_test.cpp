// VELA_RunImageAnalysisDetails: the same record as the plain analysis, and the face box,
// mid-face point and background mask of that one analysis.
#include <cstring>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/test_support.h"
#include "vela/vela.h"

namespace {

ImageBuffer rawBuffer(const cv::Mat& image) {
    return ImageBuffer{image.data, int32_t(image.total() * image.elemSize()), image.cols, image.rows, 0};
}

TEST(AnalysisDetails, SameRecordAndTheFaceItDescribes) {
    const cv::Mat astronaut = vela_test::astronautPortrait();
    if (astronaut.empty()) GTEST_SKIP() << "the astronaut portrait (python3-skimage) is not installed";
    cv::Mat portrait;  // enlarged twice, as the demonstration analyses it: the face is then found
    cv::resize(astronaut, portrait, cv::Size(), 2, 2, cv::INTER_LINEAR);
    const ImageBuffer buffer = rawBuffer(portrait);

    ImageAnalysisResult plain{}, detailed{};
    ASSERT_EQ(VELA_RunImageAnalysisEx(&buffer, &plain, 1), VELA_OK);
    AnalysisDetails details{};
    ASSERT_EQ(VELA_RunImageAnalysisDetails(&buffer, &detailed, 1, &details), VELA_OK);
    EXPECT_EQ(std::memcmp(&plain, &detailed, sizeof plain), 0);

    const cv::Rect face(details.faceX, details.faceY, details.faceWidth, details.faceHeight);
    const cv::Point eyeA(detailed.eyeAX, detailed.eyeAY), eyeB(detailed.eyeBX, detailed.eyeBY);
    EXPECT_TRUE(face.contains(eyeA) && face.contains(eyeB)) << face;
    EXPECT_TRUE(face.contains(cv::Point(details.midFaceX, details.midFaceY))) << face;

    ASSERT_NE(details.backgroundMask, nullptr);
    const OutputImage& mask = *details.backgroundMask;
    ASSERT_EQ(mask.width, portrait.cols);
    ASSERT_EQ(mask.height, portrait.rows);
    ASSERT_EQ(mask.dataSize, portrait.cols * portrait.rows);
    const cv::Mat pixels(mask.height, mask.width, CV_8UC1, mask.data);
    EXPECT_EQ(cv::countNonZero((pixels != 0) & (pixels != 255)), 0) << "mask values other than 0 and 255";
    EXPECT_EQ(pixels.at<uchar>(eyeA), 0) << "an eye in the background";
    EXPECT_EQ(pixels.at<uchar>(0, 0), 255) << "the top corner in the person";
    EXPECT_EQ(VELA_FreeImage(&details.backgroundMask), VELA_OK);
}

TEST(AnalysisDetails, FailuresLeaveTheDetailsAlone) {
    const cv::Mat blank(300, 300, CV_8UC3, cv::Scalar::all(128));
    const ImageBuffer buffer = rawBuffer(blank);
    ImageAnalysisResult record{};
    AnalysisDetails details;
    std::memset(&details, 0x5A, sizeof details);
    const AnalysisDetails before = details;
    EXPECT_EQ(VELA_RunImageAnalysisDetails(&buffer, &record, 1, &details), VELA_NO_FACE);
    EXPECT_EQ(std::memcmp(&details, &before, sizeof details), 0);
    EXPECT_EQ(VELA_RunImageAnalysisDetails(&buffer, &record, 1, nullptr), VELA_ERROR);
    EXPECT_EQ(VELA_RunImageAnalysisDetails(nullptr, &record, 1, &details), VELA_ERROR);
}

}  // namespace
