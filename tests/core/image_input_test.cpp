// The turn helper, the three conversions, raw and encoded buffers, the rectangle clip and the
// shared pyramid of ImageSource.
#include <climits>
#include <cstring>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/image_input.h"
#include "support/test_support.h"

namespace vela {
namespace {

using vela_test::expectCvError;

cv::Mat randomMatrix(int rows, int cols, int type) {
    cv::Mat m(rows, cols, type);
    cv::Mat bytes(rows, cols * int(m.elemSize()), CV_8U, m.data, m.step);
    cv::randu(bytes, 0, 256);  // every byte random, whatever the element type
    return m;
}

// Element sizes 1 to 24 bytes, among them sizes that cv::transpose does not handle (5).
const int kTypes[] = {CV_8UC1, CV_16UC1, CV_8UC3, CV_32FC1, CV_8UC(5), CV_16UC3, CV_64FC3};

TEST(Rotate90, MovesWholeElementsOfEverySize) {
    // Oracle: OpenCV turns a matrix of element indices; every turned element must carry the
    // bytes of the source element whose index lands there.
    const int rows = 3, cols = 5;
    cv::Mat index(rows, cols, CV_32S);
    for (int i = 0; i < rows * cols; ++i) index.at<int>(i / cols, i % cols) = i;
    const cv::RotateFlags flags[] = {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_COUNTERCLOCKWISE};
    for (int type : kTypes) {
        const cv::Mat source = randomMatrix(rows, cols, type);
        for (int steps = 0; steps <= 7; ++steps) {
            SCOPED_TRACE("type " + std::to_string(type) + " steps " + std::to_string(steps));
            cv::Mat turned;
            vlfutils::rotate90(source, turned, steps);
            cv::Mat where;
            if (steps % 4)
                cv::rotate(index, where, flags[steps % 4 - 1]);
            else
                where = index;
            ASSERT_EQ(turned.size(), where.size());
            ASSERT_EQ(turned.type(), type);
            for (int r = 0; r < turned.rows; ++r)
                for (int c = 0; c < turned.cols; ++c) {
                    const int from = where.at<int>(r, c);
                    ASSERT_EQ(std::memcmp(turned.ptr(r, c), source.ptr(from / cols, from % cols), source.elemSize()), 0)
                        << "at " << r << "," << c;
                }
            if (steps % 4 == 0) {
                EXPECT_NE(turned.data, source.data) << "steps 0 copies";
            }
        }
    }
}

TEST(Rotate90, NegativeStepsRaiseTheAssertion) {
    cv::Mat out;
    expectCvError([&] { vlfutils::rotate90(cv::Mat::eye(2, 3, CV_8U), out, -1); }, "steps >= 0");
}

TEST(Rotate90, KeepsAFittingDestinationAndTurnsInPlace) {
    const cv::Mat source = randomMatrix(4, 6, CV_8UC3);
    cv::Mat expected;
    cv::rotate(source, expected, cv::ROTATE_90_CLOCKWISE);

    cv::Mat fitting(6, 4, CV_8UC3, cv::Scalar::all(0));
    const uchar* buffer = fitting.data;
    vlfutils::rotate90(source, fitting, 1);
    EXPECT_EQ(fitting.data, buffer) << "a destination of the right size and type is not reallocated";
    EXPECT_EQ(cv::norm(fitting, expected, cv::NORM_INF), 0);

    cv::Mat inPlace = source.clone();
    vlfutils::rotate90(inPlace, inPlace, 1);
    EXPECT_EQ(inPlace.size(), cv::Size(4, 6));
    EXPECT_EQ(cv::norm(inPlace, expected, cv::NORM_INF), 0);
}

TEST(Conversions, TargetTypeIsSharedNotCopied) {
    const cv::Mat colour(4, 5, CV_8UC3), grey(4, 5, CV_8UC1), real(4, 5, CV_32FC1);
    EXPECT_EQ(toU8C3(colour).data, colour.data);
    EXPECT_EQ(toU8C1(grey).data, grey.data);
    EXPECT_EQ(toF32C1(real).data, real.data);
    EXPECT_TRUE(toU8C3(cv::Mat()).empty());
}

TEST(Conversions, EightBitChannelsAreReinterpretedNotColourConverted) {
    // Four-channel 8-bit, 3 columns: each row's 12 bytes become 4 three-channel pixels.
    cv::Mat rgba = randomMatrix(2, 3, CV_8UC4);
    cv::Mat asColour = toU8C3(rgba);
    EXPECT_EQ(asColour.type(), CV_8UC3);
    EXPECT_EQ(asColour.size(), cv::Size(4, 2));
    EXPECT_EQ(asColour.data, rgba.data);
    EXPECT_EQ(asColour.at<cv::Vec3b>(1, 1), cv::Vec3b(rgba.at<cv::Vec4b>(1, 0)[3], rgba.at<cv::Vec4b>(1, 1)[0],
                                                      rgba.at<cv::Vec4b>(1, 1)[1]));

    // Grey, 300 columns: 100 three-channel columns over the same bytes; also for a view
    // whose rows are not contiguous.
    const cv::Mat wide(3, 320, CV_8UC1, cv::Scalar(7));
    const cv::Mat grey = wide(cv::Rect(10, 0, 300, 3));
    const cv::Mat greyAsColour = toU8C3(grey);
    EXPECT_EQ(greyAsColour.type(), CV_8UC3);
    EXPECT_EQ(greyAsColour.size(), cv::Size(100, 3));
    EXPECT_EQ(greyAsColour.data, grey.data);

    // Row lengths that are not a multiple of three bytes raise the reshape error.
    expectCvError([] { toU8C3(cv::Mat(2, 301, CV_8UC1)); }, "not divisible");
    expectCvError([] { toU8C3(cv::Mat(2, 4, CV_8UC4)); }, "not divisible");

    // toU8C1 reads a colour row as one wide grey row.
    const cv::Mat colour = randomMatrix(2, 5, CV_8UC3);
    const cv::Mat asGrey = toU8C1(colour);
    EXPECT_EQ(asGrey.type(), CV_8UC1);
    EXPECT_EQ(asGrey.size(), cv::Size(15, 2));
    EXPECT_EQ(asGrey.data, colour.data);
    EXPECT_EQ(asGrey.at<uchar>(1, 4), colour.at<cv::Vec3b>(1, 1)[1]);

    // toF32C1 does the same with float channels.
    const cv::Mat pairs(2, 4, CV_32FC2, cv::Scalar(1.5f, -2.0f));
    const cv::Mat flat = toF32C1(pairs);
    EXPECT_EQ(flat.type(), CV_32FC1);
    EXPECT_EQ(flat.size(), cv::Size(8, 2));
    EXPECT_EQ(flat.data, pairs.data);
    EXPECT_EQ(flat.at<float>(1, 3), -2.0f);
}

TEST(Conversions, OtherDepthsAreConvertedWithSaturationThenReshaped) {
    const cv::Mat wide16 = (cv::Mat_<uint16_t>(1, 3) << 7, 300, 65535);
    cv::Mat asGrey = toU8C1(wide16);
    EXPECT_EQ(asGrey.type(), CV_8UC1);
    const cv::Mat expected = (cv::Mat_<uchar>(1, 3) << 7, 255, 255);
    EXPECT_EQ(cv::norm(asGrey, expected, cv::NORM_INF), 0);

    const cv::Mat colour16(2, 2, CV_16UC3, cv::Scalar(1, 256, 1000));
    const cv::Mat colour8 = toU8C3(colour16);
    EXPECT_EQ(colour8.type(), CV_8UC3);
    EXPECT_EQ(colour8.at<cv::Vec3b>(1, 1), cv::Vec3b(1, 255, 255));

    // Single-channel float of 3 columns: converted, then its row read as one colour pixel.
    const cv::Mat real = (cv::Mat_<float>(1, 3) << -5.6f, 3.5f, 250.4f);
    const cv::Mat pixel = toU8C3(real);
    EXPECT_EQ(pixel.type(), CV_8UC3);
    EXPECT_EQ(pixel.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 4, 250));

    // 8-bit colour to float: values kept, channels laid out along the row.
    const cv::Mat bgr(1, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat values = toF32C1(bgr);
    EXPECT_EQ(values.type(), CV_32FC1);
    EXPECT_EQ(values.size(), cv::Size(6, 1));
    EXPECT_EQ(values.at<float>(0, 5), 3.0f);
    EXPECT_EQ(toF32C1(cv::Mat(2, 2, CV_64FC1, cv::Scalar(0.25))).at<float>(1, 1), 0.25f);
}

TEST(DecodeImageBuffer, RawPixelsAreUsedInPlace) {
    unsigned char pixels[18];
    for (int i = 0; i < 18; ++i) pixels[i] = uchar(i);
    const ImageBuffer buffer{pixels, 0, 3, 2, 0};
    const cv::Mat image = decodeImageBuffer(buffer);
    EXPECT_EQ(image.type(), CV_8UC3);
    EXPECT_EQ(image.size(), cv::Size(3, 2));
    EXPECT_EQ(image.data, pixels);
    EXPECT_EQ(image.step[0], 9u);
    EXPECT_EQ(image.at<cv::Vec3b>(1, 2), cv::Vec3b(15, 16, 17));
    pixels[15] = 99;
    EXPECT_EQ(image.at<cv::Vec3b>(1, 2)[0], 99) << "no copy was made";
}

TEST(DecodeImageBuffer, NonPositiveSizesAndUndecodableBytesGiveEmpty) {
    unsigned char pixels[18] = {};
    for (const ImageBuffer& raw : {ImageBuffer{pixels, 0, 0, 2, 0}, ImageBuffer{pixels, 0, 3, -2, 0},
                                   ImageBuffer{pixels, 0, INT_MIN, INT_MIN, 0}, ImageBuffer{nullptr, 0, 3, 2, 0}})
        EXPECT_TRUE(decodeImageBuffer(raw).empty()) << raw.width << "x" << raw.height;

    std::vector<unsigned char> png;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(5, 7, CV_8UC1, cv::Scalar(40)), png));
    for (int32_t size : {0, -1, INT_MIN})
        EXPECT_TRUE(decodeImageBuffer(ImageBuffer{png.data(), size, 0, 0, 1}).empty()) << size;
    EXPECT_TRUE(decodeImageBuffer(ImageBuffer{png.data(), 20, 0, 0, 1}).empty()) << "truncated file";

    // A grey PNG decodes as three-channel colour.
    const cv::Mat decoded = decodeImageBuffer(ImageBuffer{png.data(), int32_t(png.size()), 0, 0, 1});
    EXPECT_EQ(decoded.type(), CV_8UC3);
    EXPECT_EQ(decoded.size(), cv::Size(7, 5));
    EXPECT_EQ(decoded.at<cv::Vec3b>(4, 6), cv::Vec3b(40, 40, 40));
}

TEST(ClipRect, ClipsToTheImage) {
    const cv::Mat image(100, 100, CV_8UC1);
    struct Case {
        cv::Rect in, out;
    };
    const Case cases[] = {
        {{-10, -10, 20, 20}, {0, 0, 10, 10}},
        {{200, 0, 10, 10}, {0, 0, 0, 0}},
        {{10, 20, 30, 40}, {10, 20, 30, 40}},
        {{90, 95, 30, 30}, {90, 95, 10, 5}},
        {{-50, 40, 500, 10}, {0, 40, 100, 10}},
        {{100, 40, 10, 10}, {100, 40, 0, 10}},  // touches the right edge: zero width is kept
        {{30, 30, 0, 5}, {30, 30, 0, 5}},
        {{-30, 0, 10, 10}, {0, 0, 0, 0}},
        {{50, 50, -20, 10}, {0, 0, 0, 0}},
        {{INT_MAX - 5, 10, 100, 10}, {0, 0, 0, 0}},
        {{10, 10, INT_MAX, INT_MAX}, {10, 10, 90, 90}},
    };
    for (const Case& c : cases) EXPECT_EQ(clipRect(c.in, image), c.out) << c.in;
}

TEST(ImageSource, CopiesShareOnePyramid) {
    const cv::Mat image(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
    const ImageSource owner(image);
    const ImageSource copy = owner;  // NOLINT: the copy is the point
    EXPECT_EQ(copy.image().data, image.data);
    copy.levels().push_back(cv::Mat(4, 4, CV_8UC3));
    EXPECT_EQ(owner.levels().size(), 2u) << "a level added through a copy is seen by the owner";

    // The pyramid outlives the record that built it while a copy holds it.
    ImageSource survivor;
    {
        const ImageSource shortLived(image);
        survivor = shortLived;
    }
    EXPECT_EQ(survivor.image().data, image.data);
}

TEST(ImageSource, PathIsReadOnFirstUseAndUnreadableGivesEmpty) {
    const ImageSource missing(testing::TempDir() + "vela_missing_image.png");
    EXPECT_TRUE(missing.levels().empty());
    EXPECT_TRUE(missing.image().empty());
    EXPECT_EQ(missing.levels().size(), 1u) << "the failed read is remembered as an empty level 0";
}

}  // namespace
}  // namespace vela
