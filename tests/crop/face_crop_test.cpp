#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "crop/face_crop.h"
#include "vela/vela.h"

namespace {

using vela::FaceCrop;
using vela::FacePoints;

// A photograph whose pixels tell where they came from: blue = x mod 256, green = y mod 256,
// red = (x / 256) * 16 + y / 256.
cv::Mat positionImage(int width, int height) {
    // For example, pixel (700, 300) holds blue 188, green 44 and red 2 * 16 + 1 = 33. The red
    // channel stays below 256 for sides under 4096, so every pixel in these images is unique.
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x % 256), uchar(y % 256), uchar((x / 256) * 16 + y / 256));
    return image;
}

// The mouth defaults to (0, 0) for checks that never look at it.
FacePoints eyes(cv::Point2f eyeB, cv::Point2f eyeA, cv::Point2f mouth = cv::Point2f(0, 0)) {
    FacePoints points;
    points.eyeB = eyeB;
    points.eyeA = eyeA;
    points.mouth = mouth;
    return points;
}

// Value-initialisation zeroes every field that is not set here. Note that eye A comes first in the
// argument list.
ImageAnalysisResult analysisWith(int eyeAX, int eyeAY, int eyeBX, int eyeBY, int mouthX, int mouthY) {
    ImageAnalysisResult analysis{};
    analysis.eyeAX = eyeAX;
    analysis.eyeAY = eyeAY;
    analysis.eyeBX = eyeBX;
    analysis.eyeBY = eyeBY;
    analysis.mouthX = mouthX;
    analysis.mouthY = mouthY;
    return analysis;
}

TEST(FaceCropCorners, FourEyeDistancesWideAndFiveAndAThirdHigh) {
    struct Case {
        cv::Point2f p, q;
        cv::Point2f c1, c2, c3, c4;
    };
    const Case cases[] = {
        // Level eyes 120 apart: 2.4 * 120 = 288 above the eye line, 2.9333 * 120 = 352 below.
        {{100, 200}, {220, 200}, {-80, -88}, {400, -88}, {400, 552}, {-80, 552}},
        // An eye line running straight down turns the rectangle by 90 degrees.
        {{0, 0}, {0, 10}, {24, -15}, {24, 25}, {-29.333334f, 25}, {-29.333334f, -15}},
    };
    for (const Case& c : cases) {
        // The corners are appended, so the leading (7, 7) shows the vector is not cleared and the
        // four corners start at index 1.
        std::vector<cv::Point2f> corners{cv::Point2f(7, 7)};  // appended after what is there
        vela::faceCropCorners(c.p, c.q, corners);
        ASSERT_EQ(corners.size(), 5u);
        const cv::Point2f expected[4] = {c.c1, c.c2, c.c3, c.c4};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(corners[i + 1].x, expected[i].x, 1e-3) << "corner " << i + 1;
            EXPECT_NEAR(corners[i + 1].y, expected[i].y, 1e-3) << "corner " << i + 1;
        }
    }
}

TEST(CropPortrait, LevelEyes120ApartIsAPureTranslation) {
    const cv::Mat image = positionImage(1000, 800);
    FaceCrop crop;
    ASSERT_TRUE(vela::cropPortrait(image, eyes({400, 300}, {520, 300}, {460, 400}), crop, 120));

    // Eye B at (400, 300) goes to (180, 288), a shift of -220 and -12. The mouth at (460, 400)
    // therefore lands on (240, 388).
    EXPECT_EQ(crop.eyeA, cv::Point(300, 288));
    EXPECT_EQ(crop.eyeB, cv::Point(180, 288));
    EXPECT_EQ(crop.mouth, cv::Point(240, 388));
    EXPECT_EQ(crop.midFace, cv::Point(0, 0));
    ASSERT_EQ(crop.transform.type(), CV_64F);
    const cv::Mat expected = (cv::Mat_<double>(2, 3) << 1, 0, -220, 0, 1, -12);
    EXPECT_LT(cv::norm(crop.transform, expected, cv::NORM_INF), 1e-4);

    ASSERT_EQ(crop.image.size(), cv::Size(480, 640));
    ASSERT_EQ(crop.image.type(), CV_8UC3);
    // A whole-pixel translation samples source pixels exactly, so the crop equals the source
    // rectangle at (220, 12).
    EXPECT_EQ(cv::norm(crop.image, image(cv::Rect(220, 12, 480, 640)), cv::NORM_INF), 0);
}

TEST(CropPortrait, TurnedAndScaledEyesComeOutLevel120Apart) {
    const cv::Mat image = positionImage(1200, 1200);
    // Eye distance 300 at 30 degrees.
    const cv::Point2f eyeB(500, 500);
    const cv::Point2f eyeA(500 + 300 * std::cos(CV_PI / 6), 500 + 300 * std::sin(CV_PI / 6));
    FaceCrop crop;
    // The eye distance of 300 is scaled to 120 and the 30-degree eye line is turned level.
    vela::cropPortrait(image, eyes(eyeB, eyeA), crop, 120);
    EXPECT_EQ(crop.eyeA, cv::Point(300, 288));
    EXPECT_EQ(crop.eyeB, cv::Point(180, 288));
    EXPECT_EQ(crop.image.size(), cv::Size(480, 640));
    // The crop samples the photograph where the transform says: pixel (288, 180) is eye B.
    const cv::Vec3b atEyeB = crop.image.at<cv::Vec3b>(288, 180);
    // 500 % 256 = 244 in both the blue and green channels. The tolerance of 2 allows for
    // interpolation at the non-integer sample point.
    EXPECT_NEAR(atEyeB[0], 500 % 256, 2);
    EXPECT_NEAR(atEyeB[1], 500 % 256, 2);
}

TEST(CropPortrait, RowsAboveThePhotographAreWhite) {
    const cv::Mat image(600, 800, CV_8UC3, cv::Scalar(90, 100, 110));
    FaceCrop crop;
    vela::cropPortrait(image, eyes({340, 50}, {460, 50}), crop, 120);
    // The eye line sits 288 rows down the portrait, 50 rows down the photograph.
    const int firstPhotoRow = 288 - 50;
    // 238 rows of the portrait lie above the photograph's first row, and they are filled white
    // rather than with the photograph.
    EXPECT_EQ(cv::norm(crop.image.rowRange(0, firstPhotoRow), cv::Mat(firstPhotoRow, 480, CV_8UC3, cv::Scalar::all(255)),
                       cv::NORM_INF),
              0);
    EXPECT_EQ(crop.image.at<cv::Vec3b>(firstPhotoRow + 1, 240), cv::Vec3b(90, 100, 110));
}

TEST(CropPortrait, CoincidentEyesAreRefused) {
    const cv::Mat image(100, 100, CV_8UC3, cv::Scalar::all(0));
    FaceCrop crop;
    // Zero eye distance raises cv::Exception instead of returning false.
    EXPECT_THROW(vela::cropPortrait(image, eyes({50, 50}, {50, 50}), crop, 120), cv::Exception);
}

TEST(FaceBoxFromEyes, SideFromTheEyeDistance) {
    // 120 / 0.372 = 322.6 -> 323; 200 - 101.4 -> 99; 300 - 124.7 -> 175.
    EXPECT_EQ(vela::faceBoxFromEyes({320, 300}, {200, 300}), cv::Rect(99, 175, 323, 323));
    // 100 / 0.372 = 268.8 -> 269, starting 84 left of the left eye and 104 above the eye line.
    EXPECT_EQ(vela::faceBoxFromEyes({100, 120}, {200, 120}), cv::Rect(16, 16, 269, 269));
}

class CropExports : public ::testing::Test {
protected:
    void TearDown() override { VELA_FlushMemory(); }
};

TEST_F(CropExports, MatrixCropCarriesPointsPixelsAndTransform) {
    const cv::Mat image = positionImage(1000, 800);
    CroppedImage* crop = nullptr;
    // These are the same eyes as in the level-eyes crop above, with A at (520, 300), so the same
    // shift and points are expected.
    ASSERT_EQ(VELA_CropPictureMat(&image, analysisWith(520, 300, 400, 300, 460, 400), &crop), VELA_OK);
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(crop->eyeAX, 300);
    EXPECT_EQ(crop->eyeAY, 288);
    EXPECT_EQ(crop->eyeBX, 180);
    EXPECT_EQ(crop->eyeBY, 288);
    EXPECT_EQ(crop->mouthX, 240);
    EXPECT_EQ(crop->mouthY, 388);
    ASSERT_NE(crop->image, nullptr);
    EXPECT_EQ(crop->image->width, 480);
    EXPECT_EQ(crop->image->height, 640);
    // 921600 bytes of unencoded three-channel pixels, with no row padding.
    EXPECT_EQ(crop->image->dataSize, 480 * 640 * 3);
    EXPECT_EQ(crop->image->isEncoded, 0);
    const cv::Mat pixels(640, 480, CV_8UC3, crop->image->data);
    EXPECT_EQ(cv::norm(pixels, image(cv::Rect(220, 12, 480, 640)), cv::NORM_INF), 0);
    ASSERT_NE(crop->matrix, nullptr);
    const cv::Mat& transform = *static_cast<cv::Mat*>(crop->matrix);
    ASSERT_EQ(transform.size(), cv::Size(3, 2));
    EXPECT_NEAR(transform.at<double>(0, 2), -220, 1e-4);
    EXPECT_NEAR(transform.at<double>(1, 2), -12, 1e-4);

    EXPECT_EQ(VELA_FreeCroppedImage(&crop), VELA_OK);
    EXPECT_EQ(crop, nullptr);
    CroppedImage* again = nullptr;
    // The pointer is set to null once the result is freed, and freeing a null result answers
    // VELA_NOT_OWNED.
    EXPECT_EQ(VELA_FreeCroppedImage(&again), VELA_NOT_OWNED);
}

TEST_F(CropExports, RawAndEncodedBuffersCropLikeTheMatrix) {
    const cv::Mat image = positionImage(700, 500);
    const ImageAnalysisResult analysis = analysisWith(380, 250, 260, 250, 320, 330);
    CroppedImage* fromMat = nullptr;
    ASSERT_EQ(VELA_CropPictureMat(&image, analysis, &fromMat), VELA_OK);
    const cv::Mat expected(640, 480, CV_8UC3, fromMat->image->data);

    // The raw buffer describes the matrix's own continuous pixels, 3 bytes each, with the
    // not-encoded flag set to 0.
    const ImageBuffer raw{image.data, int32_t(image.total() * 3), image.cols, image.rows, 0};
    CroppedImage* fromRaw = nullptr;
    ASSERT_EQ(VELA_CropPicture(&raw, analysis, &fromRaw), VELA_OK);
    EXPECT_EQ(cv::norm(cv::Mat(640, 480, CV_8UC3, fromRaw->image->data), expected, cv::NORM_INF), 0);

    std::vector<uchar> png;
    ASSERT_TRUE(cv::imencode(".png", image, png));
    const ImageBuffer encoded{png.data(), int32_t(png.size()), 0, 0, 1};
    CroppedImage* fromPng = nullptr;
    ASSERT_EQ(VELA_CropPicture(&encoded, analysis, &fromPng), VELA_OK);
    // PNG is lossless, so the decoded crop must match the matrix crop exactly.
    EXPECT_EQ(cv::norm(cv::Mat(640, 480, CV_8UC3, fromPng->image->data), expected, cv::NORM_INF), 0);
    EXPECT_EQ(fromPng->eyeAX, fromMat->eyeAX);
    EXPECT_EQ(fromPng->mouthY, fromMat->mouthY);
}

TEST_F(CropExports, RefusedInputsAnswerMinusOneAndLeaveTheOutput) {
    const cv::Mat image = positionImage(300, 300);
    const cv::Mat empty;
    const unsigned char garbage[4] = {1, 2, 3, 4};
    const ImageBuffer undecodable{garbage, 4, 0, 0, 1};
    CroppedImage sentinel{};
    struct Case {
        const char* what;
        const cv::Mat* matrix;
        const ImageBuffer* buffer;
        ImageAnalysisResult analysis;
    };
    const Case cases[] = {
        {"empty matrix", &empty, nullptr, analysisWith(200, 100, 100, 100, 0, 0)},
        {"coincident eyes", &image, nullptr, analysisWith(150, 100, 150, 100, 0, 0)},
        {"no eyes at all", &image, nullptr, analysisWith(0, 0, 0, 0, 0, 0)},
        {"null matrix", nullptr, nullptr, analysisWith(200, 100, 100, 100, 0, 0)},
        {"undecodable buffer", nullptr, &undecodable, analysisWith(200, 100, 100, 100, 0, 0)},
    };
    for (const Case& c : cases) {
        // The output points at a sentinel, so a refusal that wrote null or a partial result would
        // be caught.
        CroppedImage* out = &sentinel;
        const int32_t status = c.buffer ? VELA_CropPicture(c.buffer, c.analysis, &out)
                                        : VELA_CropPictureMat(c.matrix, c.analysis, &out);
        EXPECT_EQ(status, VELA_ERROR) << c.what;
        EXPECT_EQ(out, &sentinel) << c.what;
    }
}

}  // namespace
