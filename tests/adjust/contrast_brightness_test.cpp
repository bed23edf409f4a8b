// Contrast and brightness of a cut-out face, through the export on crops the library holds.
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "api/output_images.h"
#include "vela/vela.h"

namespace {

// Wraps the pixels in a crop record made and held by the library, with an identity 2 x 3
// transform; the tests need held records because foreign ones are refused.
CroppedImage* holdCrop(const cv::Mat& pixels) {
    return vela::makeCroppedImage(pixels.data, pixels.total() * pixels.elemSize(), pixels.cols, pixels.rows,
                                  cv::Mat::eye(2, 3, CV_64F));
}

cv::Mat outputPixels(const OutputImage* image) {
    // clone copies the output's pixels, so the Mat stays valid after the image is freed.
    return cv::Mat(image->height, image->width, CV_8UC3, image->data).clone();
}

// One row of pixels whose channels are the values rotated, so that a channel mix-up shows.
cv::Mat rotatedRow(const std::vector<int>& values) {
    const int n = int(values.size());
    cv::Mat row(1, n, CV_8UC3);
    // Pixel i is (v[i], v[i+1], v[i+2]) taken cyclically. For example, {50, 100, 200} gives
    // (50,100,200), (100,200,50) and (200,50,100), so every channel sees every value.
    for (int i = 0; i < n; ++i)
        row.at<cv::Vec3b>(0, i) = cv::Vec3b(cv::saturate_cast<uchar>(values[i]),
                                            cv::saturate_cast<uchar>(values[(i + 1) % n]),
                                            cv::saturate_cast<uchar>(values[(i + 2) % n]));
    return row;
}

TEST(ContrastBrightness, GainOneOffsetZeroGivesAnExactCopyInANewImage) {
    cv::Mat face(64, 48, CV_8UC3);
    cv::randu(face, 0, 256);
    CroppedImage* crop = holdCrop(face);
    ASSERT_NE(crop, nullptr);
    OutputImage* out = nullptr;
    ASSERT_EQ(VELA_ChangeContrastAndBrightness(crop, &out, 1.0f, 0.0f), VELA_OK);
    ASSERT_NE(out, nullptr);
    // A new image is required rather than the crop's own, so freeing out leaves the crop intact.
    EXPECT_NE(out, crop->image);
    EXPECT_NE(out->data, crop->image->data);
    EXPECT_EQ(out->width, 48);
    EXPECT_EQ(out->height, 64);
    EXPECT_EQ(out->dataSize, 48 * 64 * 3);
    EXPECT_EQ(out->isEncoded, 0);
    EXPECT_EQ(cv::norm(outputPixels(out), face, cv::NORM_INF), 0.0);
    EXPECT_EQ(VELA_FreeImage(&out), VELA_OK);  // registered for release
    EXPECT_EQ(VELA_FreeCroppedImage(&crop), VELA_OK);
}

TEST(ContrastBrightness, MapsValuesRoundingHalvesToEvenAndSaturating) {
    struct Case {
        float contrast, brightness;
        std::vector<int> in, expected;
    };
    // First case: 2*50-100 = 0, 2*100-100 = 100, and 2*200-100 = 300 saturates to 255. Third case:
    // -1*200+255 = 55. Fourth case: every value plus 300 exceeds 255.
    const Case cases[] = {
        {2.0f, -100.0f, {50, 100, 200}, {0, 100, 255}},
        {0.5f, 0.0f, {3, 5, 1, 7}, {2, 2, 0, 4}},          // 1.5, 2.5, 0.5, 3.5
        {-1.0f, 255.0f, {0, 200, 255}, {255, 55, 0}},
        {1.0f, 300.0f, {0, 17, 255}, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "contrast " << c.contrast << ", brightness " << c.brightness);
        CroppedImage* crop = holdCrop(rotatedRow(c.in));
        OutputImage* out = nullptr;
        ASSERT_EQ(VELA_ChangeContrastAndBrightness(crop, &out, c.contrast, c.brightness), VELA_OK);
        EXPECT_EQ(cv::norm(outputPixels(out), rotatedRow(c.expected), cv::NORM_INF), 0.0);
        VELA_FreeImage(&out);
        VELA_FreeCroppedImage(&crop);
    }
}

TEST(ContrastBrightness, RefusesCropsTheLibraryDoesNotHold) {
    const cv::Mat face(8, 8, CV_8UC3, cv::Scalar(10, 20, 30));
    OutputImage sentinel{};
    // out points at a sentinel, so any write during the refusals below would show at the final
    // check.
    OutputImage* out = &sentinel;

    CroppedImage* held = holdCrop(face);
    CroppedImage foreignCopy = *held;  // same image pointer, but not a record the library made
    // The copy has equal fields but a different address, and the test expects it to be refused by
    // address rather than by contents.
    EXPECT_EQ(VELA_ChangeContrastAndBrightness(&foreignCopy, &out, 1.0f, 0.0f), VELA_ERROR);
    EXPECT_EQ(VELA_ChangeContrastAndBrightness(nullptr, &out, 1.0f, 0.0f), VELA_ERROR);
    EXPECT_EQ(VELA_ChangeContrastAndBrightness(held, nullptr, 1.0f, 0.0f), VELA_ERROR);

    // Its image released on its own: the crop is still held, its pixels are gone.
    ASSERT_EQ(VELA_FreeImage(&held->image), VELA_OK);
    EXPECT_EQ(VELA_ChangeContrastAndBrightness(held, &out, 1.0f, 0.0f), VELA_ERROR);

    // The whole crop released: the stale pointer is compared, never read.
    CroppedImage* stale = held;
    ASSERT_EQ(VELA_FreeCroppedImage(&held), VELA_OK);
    EXPECT_EQ(VELA_ChangeContrastAndBrightness(stale, &out, 1.0f, 0.0f), VELA_ERROR);

    EXPECT_EQ(out, &sentinel);  // nothing written on failure
}

TEST(ContrastBrightness, RefusesARecordWhoseSizesPromiseMoreBytesThanItHolds) {
    CroppedImage* crop = holdCrop(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(9)));
    crop->image->height = 9;  // one row more than its bytes
    OutputImage* out = nullptr;
    // Nine rows of 8 x 3 bytes exceed the 192 bytes held, and the record is expected to be refused
    // with out left null.
    EXPECT_EQ(VELA_ChangeContrastAndBrightness(crop, &out, 1.0f, 0.0f), VELA_ERROR);
    EXPECT_EQ(out, nullptr);
    VELA_FreeCroppedImage(&crop);
}

TEST(ContrastBrightness, EmptyCropGivesAnEmptyImage) {
    // A record with no pixels and an empty transform is accepted and gives a 0 x 0 result rather
    // than an error, even with a gain and offset that would change pixels.
    CroppedImage* crop = vela::makeCroppedImage(nullptr, 0, 0, 0, cv::Mat());
    ASSERT_NE(crop, nullptr);
    OutputImage* out = nullptr;
    ASSERT_EQ(VELA_ChangeContrastAndBrightness(crop, &out, 2.0f, 10.0f), VELA_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 0);
    EXPECT_EQ(out->height, 0);
    EXPECT_EQ(out->dataSize, 0);
    VELA_FreeImage(&out);
    VELA_FreeCroppedImage(&crop);
}

}  // namespace
