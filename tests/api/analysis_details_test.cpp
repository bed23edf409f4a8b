// VELA_RunImageAnalysisDetails and VELA_MeasureFaceDetails: the same record (and measures) as
// the plain calls, and the face box, mid-face point and background mask of that one analysis.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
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
    // memcmp compares every byte of the two records, so the details call must fill the record
    // exactly as the plain call does.
    EXPECT_EQ(std::memcmp(&plain, &detailed, sizeof plain), 0);

    const cv::Rect face(details.faceX, details.faceY, details.faceWidth, details.faceHeight);
    const cv::Point eyeA(detailed.eyeAX, detailed.eyeAY), eyeB(detailed.eyeBX, detailed.eyeBY);
    // Consistency check: the record's eyes and the mid-face point must lie inside the face box of
    // the details.
    EXPECT_TRUE(face.contains(eyeA) && face.contains(eyeB)) << face;
    EXPECT_TRUE(face.contains(cv::Point(details.midFaceX, details.midFaceY))) << face;

    ASSERT_NE(details.backgroundMask, nullptr);
    const OutputImage& mask = *details.backgroundMask;
    ASSERT_EQ(mask.width, portrait.cols);
    ASSERT_EQ(mask.height, portrait.rows);
    // One byte per pixel: a single-channel mask at the portrait's full size.
    ASSERT_EQ(mask.dataSize, portrait.cols * portrait.rows);
    const cv::Mat pixels(mask.height, mask.width, CV_8UC1, mask.data);
    // (pixels != 0) & (pixels != 255) marks any other value, so the mask must be strictly binary.
    EXPECT_EQ(cv::countNonZero((pixels != 0) & (pixels != 255)), 0) << "mask values other than 0 and 255";
    // 0 marks the person and 255 the background, so an eye must read 0 and the top-left corner
    // 255.
    EXPECT_EQ(pixels.at<uchar>(eyeA), 0) << "an eye in the background";
    EXPECT_EQ(pixels.at<uchar>(0, 0), 255) << "the top corner in the person";
    // The mask is an output image and is released through VELA_FreeImage.
    EXPECT_EQ(VELA_FreeImage(&details.backgroundMask), VELA_OK);
}

TEST(AnalysisDetails, FailuresLeaveTheDetailsAlone) {
    const cv::Mat blank(300, 300, CV_8UC3, cv::Scalar::all(128));
    const ImageBuffer buffer = rawBuffer(blank);
    ImageAnalysisResult record{};
    AnalysisDetails details;
    // Filled with 0x5A bytes so that any field the failing call writes would differ from the copy.
    std::memset(&details, 0x5A, sizeof details);
    const AnalysisDetails before = details;
    EXPECT_EQ(VELA_RunImageAnalysisDetails(&buffer, &record, 1, &details), VELA_NO_FACE);
    EXPECT_EQ(std::memcmp(&details, &before, sizeof details), 0);
    // Unlike VELA_MeasureFaceDetails, this call treats a null details pointer as an error.
    EXPECT_EQ(VELA_RunImageAnalysisDetails(&buffer, &record, 1, nullptr), VELA_ERROR);
    EXPECT_EQ(VELA_RunImageAnalysisDetails(nullptr, &record, 1, &details), VELA_ERROR);
}

// A lossless file of the pixels, removed at the end of the test.
struct TempPng {
    std::string path;
    // The name carries the process id and the width, so parallel processes and the two sizes
    // within one test do not share a file.
    explicit TempPng(const cv::Mat& pixels)
        : path((std::filesystem::temp_directory_path() / ("vela_details_" + std::to_string(getpid()) + "_" +
                                                            std::to_string(pixels.cols) + ".png"))
                   .string()) {
        // PNG is lossless, so the library reads back exactly the portrait's pixels.
        cv::imwrite(path, pixels);
    }
    // std::remove runs when the object leaves scope, including when a failed assertion returns
    // early.
    ~TempPng() { std::remove(path.c_str()); }
};

cv::Mat maskPixels(const AnalysisDetails& details) {
    const OutputImage& mask = *details.backgroundMask;
    // The Mat wraps the mask's bytes without copying, so it is valid only until the mask is freed.
    return cv::Mat(mask.height, mask.width, CV_8UC1, mask.data);
}

// One call gives the measures of VELA_MeasureFace byte for byte and the details of the analysis
// behind them: those of VELA_RunImageAnalysisDetails for a face of the usual size, and for a
// small face (analysed enlarged) the enlarged analysis's, mapped back to the photograph.
TEST(MeasureFaceDetails, SameMeasuresAsTheSeparateCallsAndTheDetailsOfTheirAnalysis) {
    const cv::Mat astronaut = vela_test::astronautPortrait();
    if (astronaut.empty()) GTEST_SKIP() << "the astronaut portrait (python3-skimage) is not installed";
    // 2.5 makes the face large; 1.0 keeps the native portrait, whose face is small enough to be
    // analysed enlarged.
    for (const double enlarge : {2.5, 1.0}) {
        cv::Mat portrait = astronaut;
        if (enlarge != 1.0) cv::resize(astronaut, portrait, cv::Size(), enlarge, enlarge, cv::INTER_LINEAR);
        const TempPng file(portrait);
        VelaMeasures plain{}, detailed{}, withoutDetails{};
        // Each struct's size field is set to its full size; a value below the header is refused,
        // as the last test shows.
        plain.size = detailed.size = withoutDetails.size = sizeof(VelaMeasures);
        ASSERT_EQ(VELA_MeasureFace(file.path.c_str(), &plain, 1), VELA_OK) << enlarge;
        AnalysisDetails details{};
        ASSERT_EQ(VELA_MeasureFaceDetails(file.path.c_str(), &detailed, 1, &details), VELA_OK) << enlarge;
        EXPECT_EQ(std::memcmp(&plain, &detailed, sizeof plain), 0) << enlarge;
        ASSERT_EQ(VELA_MeasureFaceDetails(file.path.c_str(), &withoutDetails, 1, nullptr), VELA_OK) << enlarge;
        EXPECT_EQ(std::memcmp(&plain, &withoutDetails, sizeof plain), 0) << enlarge;

        const cv::Rect face(details.faceX, details.faceY, details.faceWidth, details.faceHeight);
        const ImageAnalysisResult& record = detailed.record;
        const cv::Point eyeA(record.eyeAX, record.eyeAY), eyeB(record.eyeBX, record.eyeBY);
        // faceBox holds (left, top, right, bottom), so its width and height are differences; the
        // details' face must be this same box.
        EXPECT_EQ(face, cv::Rect(detailed.faceBox[0], detailed.faceBox[1], detailed.faceBox[2] - detailed.faceBox[0],
                                 detailed.faceBox[3] - detailed.faceBox[1]))
            << enlarge;
        EXPECT_TRUE(face.contains(eyeA) && face.contains(eyeB)) << face << " " << enlarge;
        EXPECT_TRUE(face.contains(cv::Point(details.midFaceX, details.midFaceY))) << face << " " << enlarge;
        ASSERT_NE(details.backgroundMask, nullptr) << enlarge;
        const cv::Mat mask = maskPixels(details);
        ASSERT_EQ(mask.size(), portrait.size()) << enlarge;
        EXPECT_EQ(cv::countNonZero((mask != 0) & (mask != 255)), 0) << enlarge;
        EXPECT_EQ(mask.at<uchar>(eyeA), 0) << "an eye in the background, " << enlarge;
        EXPECT_EQ(mask.at<uchar>(0, 0), 255) << "the top corner in the person, " << enlarge;

        // An eye distance of 90 or more is taken as the sign that no enlargement happened, so the
        // plain analysis of the raw pixels serves as the reference.
        if (plain.eyeDistance >= 90) {
            // Not enlarged: the very analysis of the plain export with details.
            const ImageBuffer buffer = rawBuffer(portrait);
            ImageAnalysisResult separate{};
            AnalysisDetails expected{};
            ASSERT_EQ(VELA_RunImageAnalysisDetails(&buffer, &separate, 1, &expected), VELA_OK);
            EXPECT_EQ(std::memcmp(&separate, &record, sizeof separate), 0);
            EXPECT_EQ(face, cv::Rect(expected.faceX, expected.faceY, expected.faceWidth, expected.faceHeight));
            EXPECT_EQ(cv::Point(details.midFaceX, details.midFaceY), cv::Point(expected.midFaceX, expected.midFaceY));
            // mask != other gives 255 where the two differ, so zero nonzero pixels means identical
            // masks.
            EXPECT_EQ(cv::countNonZero(mask != maskPixels(expected)), 0);
            EXPECT_EQ(VELA_FreeImage(&expected.backgroundMask), VELA_OK);
        } else {
            EXPECT_EQ(enlarge, 1.0) << "the native astronaut is the small face of the table";
        }
        EXPECT_EQ(VELA_FreeImage(&details.backgroundMask), VELA_OK);
    }
}

TEST(MeasureFaceDetails, FailuresLeaveTheDetailsAlone) {
    const TempPng blank(cv::Mat(300, 300, CV_8UC3, cv::Scalar::all(128)));
    VelaMeasures measures{};
    measures.size = sizeof measures;
    AnalysisDetails details;
    std::memset(&details, 0x5A, sizeof details);
    const AnalysisDetails before = details;
    // Each failure, whether no face or an unreadable path, must leave every byte of the details as
    // it was.
    EXPECT_EQ(VELA_MeasureFaceDetails(blank.path.c_str(), &measures, 1, &details), VELA_NO_FACE);
    EXPECT_EQ(std::memcmp(&details, &before, sizeof details), 0);
    // A path that does not exist is a plain error rather than VELA_NO_FACE.
    EXPECT_EQ(VELA_MeasureFaceDetails("/nonexistent/photo.png", &measures, 1, &details), VELA_ERROR);
    EXPECT_EQ(std::memcmp(&details, &before, sizeof details), 0);
    EXPECT_EQ(VELA_MeasureFaceDetails(nullptr, &measures, 1, &details), VELA_ERROR);
    measures.size = 8;  // below the header
    EXPECT_EQ(VELA_MeasureFaceDetails(blank.path.c_str(), &measures, 1, &details), VELA_ERROR);
}

}  // namespace
