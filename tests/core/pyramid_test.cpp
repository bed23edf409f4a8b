// Region resizes through the shared pyramid, the anti-aliased resize and its kernel, the two
// warps and the point transform.
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/pyramid.h"
#include "support/test_support.h"

namespace vela {
namespace {

// Every channel byte is uniform over 0 to 255 and differs from run to run, so results are compared
// with references built from the same image, never with fixed values.
cv::Mat randomImage(int rows, int cols, int type = CV_8UC3) {
    cv::Mat image(rows, cols, type);
    cv::randu(image, 0, 256);
    return image;
}

// A smooth grey image: any decent resampling of it agrees within a few grey levels.
cv::Mat smoothImage(int rows, int cols) {
    // Values stay in 68 to 188, so nothing saturates. Neighbouring pixels differ by at most about
    // 60 / 25 = 2.4 grey levels, which is why a tolerance of 3 is enough for resampling
    // comparisons.
    cv::Mat image(rows, cols, CV_8UC1);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            image.at<uchar>(y, x) = cv::saturate_cast<uchar>(128 + 60 * std::sin(x / 25.0) * std::cos(y / 30.0));
    return image;
}

// One-pixel black and white squares: the worst case for aliasing.
cv::Mat checkerboard(int size) {
    // Pixel (0, 0) is black and (1, 0) is white, so the mean is 127.5 and a correctly low-passed
    // shrink is close to 128 everywhere.
    cv::Mat image(size, size, CV_8UC1);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) image.at<uchar>(y, x) = (x + y) % 2 ? 255 : 0;
    return image;
}

// NORM_INF gives the largest absolute per-channel difference. On a size or type mismatch it
// records the failure and returns 1e9, so the caller's comparison also fails instead of cv::norm
// raising.
double maxDifference(const cv::Mat& a, const cv::Mat& b) {
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(a.type(), b.type());
    return a.size() == b.size() && a.type() == b.type() ? cv::norm(a, b, cv::NORM_INF) : 1e9;
}

// Each step blurs and halves with sides rounded up, for example 100 to 50 to 25. With times 0 the
// input header is returned and shares its pixels. It serves as the reference for the pyramid
// levels.
cv::Mat pyrDowns(const cv::Mat& image, int times) {
    cv::Mat current = image;
    for (int i = 0; i < times; ++i) {
        cv::Mat next;
        cv::pyrDown(current, next);
        current = next;
    }
    return current;
}

// The size is taken by value so that resizeAntialiased, which takes it by reference and can write
// it back, rewrites only this copy.
cv::Mat resizedTo(const cv::Mat& patch, cv::Size size) {
    cv::Mat out;
    resizeAntialiased(patch, out, size);
    return out;
}

TEST(AntialiasKernel, MatchesTheWorkedValues) {
    const cv::Vec3f twoThirds = antialiasKernel(2, 3);
    EXPECT_NEAR(twoThirds[0], 0.2263, 1e-4);
    EXPECT_NEAR(twoThirds[1], 0.5473, 1e-4);
    EXPECT_EQ(twoThirds[0], twoThirds[2]);
    EXPECT_NEAR(antialiasKernel(32, 50)[1], 0.526302, 1e-6);  // ax = 32 pi / 50

    // A ratio of exactly 1 or exactly 2 gives the pass-through taps [0, 1, 0]. The doubling check
    // below depends on this, because it expects plain bilinear output.
    for (cv::Vec3f k : {antialiasKernel(5, 5), antialiasKernel(10, 5), antialiasKernel(640, 320)}) {
        EXPECT_NEAR(k[0], 0.0, 1e-6);
        EXPECT_NEAR(k[1], 1.0, 1e-6);
        EXPECT_NEAR(k[2], 0.0, 1e-6);
    }
    // Between equal size and double size the outer taps turn negative (the kernel sharpens).
    const cv::Vec3f sharpening = antialiasKernel(3, 2);
    EXPECT_NEAR(sharpening[0], -0.36868, 1e-4);
    // Taps that sum to 1 keep the brightness of flat regions, whether the kernel blurs or
    // sharpens.
    for (cv::Vec3f k : {twoThirds, sharpening, antialiasKernel(7, 100)}) EXPECT_NEAR(k[0] + k[1] + k[2], 1.0, 1e-6);
}

TEST(ResizeAntialiased, QuarterSizeIsTwoPyramidStepsWithoutFilter) {
    const cv::Mat source = randomImage(100, 100);
    cv::Mat out;
    cv::Size size(25, 25);
    resizeAntialiased(source, out, size);
    // A quarter of 100 is exactly two halvings, so the result must match two cv::pyrDown steps bit
    // for bit, with no extra filtering pass.
    EXPECT_EQ(maxDifference(out, pyrDowns(source, 2)), 0);

    cv::Size bySize(0, 0);
    // With a zero size, the 0.25 factors set it to 25 x 25 through the reference.
    resizeAntialiased(source, out, bySize, 0.25, 0.25);
    EXPECT_EQ(bySize, cv::Size(25, 25)) << "the size from the factors is written back";
    EXPECT_EQ(maxDifference(out, pyrDowns(source, 2)), 0);
}

TEST(ResizeAntialiased, SameSizeSharesAndDoublingIsPlainBilinear) {
    const cv::Mat source = randomImage(30, 40);
    cv::Mat out;
    cv::Size same = source.size();
    resizeAntialiased(source, out, same);
    // An unchanged size shares the source pixels rather than copying them.
    EXPECT_EQ(out.data, source.data);

    cv::Size doubled(80, 60);
    resizeAntialiased(source, out, doubled);
    cv::Mat bilinear;
    cv::resize(source, bilinear, doubled, 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(maxDifference(out, bilinear), 0) << "the [0, 1, 0] kernel must leave pixels alone";
}

TEST(ResizeAntialiased, RefusesTargetSidesBelowOne) {
    const cv::Mat source = randomImage(20, 20);
    cv::Mat out;
    for (cv::Size size : {cv::Size(0, 5), cv::Size(5, 0), cv::Size(-3, 5)}) {
        EXPECT_THROW(resizeAntialiased(source, out, size), cv::Exception) << size;
    }
    cv::Size fromFactor(0, 0);
    // 20 * 0.01 = 0.2 rounds to a width of 0. The size (0, 10) is written back before the check
    // refuses it.
    EXPECT_THROW(resizeAntialiased(source, out, fromFactor, 0.01, 0.5), cv::Exception);
    EXPECT_EQ(fromFactor, cv::Size(0, 10));
    cv::Size any(3, 3);
    EXPECT_THROW(resizeAntialiased(cv::Mat(), out, any), cv::Exception);
}

TEST(ResizeAntialiased, OnePixelSidesFinish) {
    cv::Mat out;
    cv::Size column(1, 25);
    // Halving has to stop at one pixel, so a one-wide source and a 1 x 1 target still finish with
    // the requested size.
    resizeAntialiased(randomImage(100, 1), out, column);
    EXPECT_EQ(out.size(), column);
    cv::Size dot(1, 1);
    resizeAntialiased(randomImage(9, 7), out, dot);
    EXPECT_EQ(out.size(), dot);
}

// Each case gets a fresh fixture, so the pyramid starts with only level 0. m_image is declared
// before m_source so that it is built first.
class CropResized : public testing::Test {
protected:
    // The region of the source scaled to `size` (neither is rewritten for these requests).
    cv::Mat cut(cv::Rect region, cv::Size size) const {
        cv::Mat out;
        cropResized(m_source, region, out, size);
        return out;
    }

    const cv::Mat m_image = randomImage(400, 400);
    const ImageSource m_source{m_image};
};

TEST_F(CropResized, LargeRegionIsCutFromTheCoarsestLevelStillLargeEnough) {
    const cv::Mat out = cut(cv::Rect(0, 0, 400, 400), cv::Size(32, 32));
    // 200, 100, 50 are all >= 32 and 25 is not: level 3 (50 x 50) is used.
    ASSERT_EQ(m_source.levels().size(), 4u);
    // The levels must be exactly repeated cv::pyrDown results.
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(maxDifference(m_source.levels()[k], pyrDowns(m_image, k)), 0) << k;
    EXPECT_EQ(m_source.levels()[3].size(), cv::Size(50, 50));
    EXPECT_EQ(maxDifference(out, resizedTo(m_source.levels()[3], cv::Size(32, 32))), 0);
}

TEST(CropResizedRegion, RegionHalvesWithItsOwnRounding) {
    // (101, 51, 400, 400) -> (50, 25, 201, 201) -> (25, 12, 101, 101) -> (12, 6, 51, 51); the next
    // level would be 26 wide, below 32.
    const cv::Mat image = randomImage(800, 1000);
    const ImageSource source(image);
    // The start halves rounding down and the end halves rounding up. For example, the end 101 +
    // 400 = 501 becomes 251, and 251 - 50 gives the width 201.
    cv::Rect region(101, 51, 400, 400);
    cv::Size size(32, 32);
    cv::Mat out;
    cropResized(source, region, out, size);
    ASSERT_EQ(source.levels().size(), 4u);
    EXPECT_EQ(maxDifference(out, resizedTo(source.levels()[3](cv::Rect(12, 6, 51, 51)), size)), 0);
    EXPECT_EQ(region, cv::Rect(101, 51, 400, 400)) << "a non-empty region is not rewritten";
}

TEST_F(CropResized, SmallRegionIsResizedFromFullResolution) {
    const cv::Rect region(17, 33, 40, 40);
    const cv::Mat out = cut(region, cv::Size(32, 32));
    // Only level 0 exists afterwards, so levels are built only as far as a request needs them.
    EXPECT_EQ(m_source.levels().size(), 1u) << "a 20 x 20 next level is too small";
    EXPECT_EQ(maxDifference(out, resizedTo(m_image(region), cv::Size(32, 32))), 0);
}

TEST_F(CropResized, RegionOfExactlyTheSizeIsCopied) {
    const cv::Rect region(5, 6, 32, 32);
    const cv::Mat out = cut(region, cv::Size(32, 32));
    EXPECT_EQ(maxDifference(out, m_image(region)), 0);
    // The address is row 6, column 5 at 3 bytes per pixel. A different pointer shows the result
    // owns its own buffer.
    EXPECT_NE(out.data, m_image.data + m_image.step[0] * 6 + 5 * 3) << "a copy, not a view";
    EXPECT_EQ(m_source.levels().size(), 1u);
}

TEST_F(CropResized, LaterCallsReuseLevelsAndCopiesExtendThePyramid) {
    cut(cv::Rect(0, 0, 400, 400), cv::Size(32, 32));
    ASSERT_EQ(m_source.levels().size(), 4u);
    std::vector<const uchar*> made;
    for (const cv::Mat& level : m_source.levels()) made.push_back(level.data);

    // This is the smallest level whose region still covers 16 pixels, which is also level 3. No
    // level is rebuilt, so every data pointer stays the same.
    cut(cv::Rect(0, 0, 200, 200), cv::Size(16, 16));  // 100, 50, 25 >= 16; 13 < 16: level 3 again
    ASSERT_EQ(m_source.levels().size(), 4u);
    for (size_t k = 0; k < made.size(); ++k) EXPECT_EQ(m_source.levels()[k].data, made[k]) << "level " << k;

    // The copy shares the owner's pyramid, so the levels it adds for the 8 x 8 request are visible
    // through m_source.
    const ImageSource copy = m_source;
    cv::Rect whole(0, 0, 0, 0);
    cv::Size tiny(8, 8);  // 200, 100, 50, 25, 13 >= 8; 7 < 8: level 5
    cv::Mat out;
    cropResized(copy, whole, out, tiny);
    EXPECT_EQ(whole, cv::Rect(0, 0, 400, 400)) << "a zero-area region becomes the whole image";
    EXPECT_EQ(m_source.levels().size(), 6u) << "the owner sees the levels the copy added";
    // Level 3 keeps its pixel buffer even though the level list grew from 4 to 6 entries.
    EXPECT_EQ(m_source.levels()[3].data, made[3]);
}

TEST_F(CropResized, FactorsSetTheSizeAndBadRequestsRaise) {
    cv::Rect region(0, 0, 400, 200);
    cv::Size size(0, 0);
    cv::Mat out;
    cropResized(m_source, region, out, size, 0.1, 0.25);
    // 400 * 0.1 = 40 and 200 * 0.25 = 50.
    EXPECT_EQ(size, cv::Size(40, 50));
    EXPECT_EQ(out.size(), size);

    cv::Rect outside(390, 0, 20, 20);
    cv::Size patch(8, 8);
    // 390 + 20 runs past the 400-wide image. The call raises instead of clipping the region.
    EXPECT_THROW(cropResized(m_source, outside, out, patch), cv::Exception);
    cv::Rect any(0, 0, 10, 10);
    cv::Size zero(0, 4);
    EXPECT_THROW(cropResized(m_source, any, out, zero), cv::Exception);
    EXPECT_THROW(cropResized(ImageSource(), any, out, patch), cv::Exception) << "no image";
}

TEST_F(CropResized, OnePixelTargetEndsWithoutHalvingOnePixelLevels) {
    cv::Rect region(0, 0, 0, 0);
    cv::Size dot(1, 1);
    cv::Mat out;
    cropResized(m_source, region, out, dot);
    EXPECT_EQ(out.size(), dot);
    const std::vector<cv::Mat>& levels = m_source.levels();
    for (size_t k = 0; k + 1 < levels.size(); ++k)
        EXPECT_TRUE(levels[k].cols > 1 && levels[k].rows > 1) << "level " << k << " was halved";
    const ImageSource single(randomImage(1, 1));
    cv::Rect pixel(0, 0, 1, 1);
    cropResized(single, pixel, out, dot);
    // A 1 x 1 source never grows past level 0.
    EXPECT_EQ(single.levels().size(), 1u);
}

TEST(TransformPoints, RoundsToNearestEven) {
    std::vector<cv::Point> points = {{0, 0}, {1, 2}, {2, -7}, {-1, 1000}};
    const std::vector<cv::Point> original = points;
    transformPoints(points, cv::Mat::eye(2, 3, CV_64F));
    EXPECT_EQ(points, original);

    const cv::Mat halfShift = (cv::Mat_<float>(2, 3) << 1, 0, 0.5f, 0, 1, -0.5f);
    transformPoints(points, halfShift);
    // Each coordinate moves by 0.5 and ties go to the even integer. For example, (2, -7) becomes
    // (2.5, -7.5), which rounds to (2, -8), and (-1, 1000) becomes (-0.5, 999.5), which rounds to
    // (0, 1000). A float matrix is accepted just like a double one.
    const std::vector<cv::Point> expected = {{0, 0}, {2, 2}, {2, -8}, {0, 1000}};
    EXPECT_EQ(points, expected);
    // Only a 2 x 3 affine matrix is accepted.
    EXPECT_THROW(transformPoints(points, cv::Mat::eye(3, 3, CV_64F)), cv::Exception);
}

TEST(WarpAntialiased, ShrinkingDoesNotAlias) {
    const cv::Mat board = checkerboard(200);
    const cv::Mat quarter = (cv::Mat_<double>(2, 3) << 0.25, 0, 0, 0, 0.25, 0);
    cv::Mat plain, smoothed;
    cv::warpAffine(board, plain, quarter, cv::Size(50, 50));
    // Plain sampling at every fourth pixel lands only on squares where x + y is even. Those are
    // all black, 128 away from grey.
    ASSERT_GT(cv::norm(plain, cv::Mat(plain.size(), CV_8UC1, cv::Scalar(128)), cv::NORM_INF), 100)
        << "the fixture must alias without the pre-scale";
    warpAntialiased(board, smoothed, quarter, cv::Size(50, 50), cv::INTER_LINEAR, cv::Scalar(0));
    // A two-pixel margin leaves out the edge, where the zero border value is mixed in.
    const cv::Mat inside = smoothed(cv::Rect(2, 2, 46, 46));
    EXPECT_LE(cv::norm(inside, cv::Mat(inside.size(), CV_8UC1, cv::Scalar(128)), cv::NORM_INF), 3);
}

TEST(WarpAntialiased, ShrunkImageMatchesAnAreaResize) {
    const cv::Mat image = smoothImage(300, 400);
    // The -0.25 offset lines up pixel centres with an area resize: source pixels 0 and 1, centred
    // at 0.5, map to 0.5 * 0.5 - 0.25 = 0, the centre of output pixel 0.
    const cv::Mat half = (cv::Mat_<double>(2, 3) << 0.5, 0, -0.25, 0, 0.5, -0.25);
    cv::Mat warped, area;
    warpAntialiased(image, warped, half, cv::Size(200, 150), cv::INTER_LINEAR, cv::Scalar(0));
    cv::resize(image, area, cv::Size(200, 150), 0, 0, cv::INTER_AREA);
    const cv::Rect inside(2, 2, 196, 146);
    EXPECT_LE(maxDifference(warped(inside), area(inside)), 3);

    // The same warp given as an inverse map.
    cv::Mat inverse, fromInverse;
    cv::invertAffineTransform(half, inverse);
    warpAntialiased(image, fromInverse, inverse, cv::Size(200, 150), cv::WARP_INVERSE_MAP, cv::Scalar(0));
    EXPECT_LE(maxDifference(fromInverse, warped), 1);

    // Outside the image: the border value.
    const cv::Mat shifted = (cv::Mat_<double>(2, 3) << 0.5, 0, 100, 0, 0.5, 0);
    warpAntialiased(image, warped, shifted, cv::Size(200, 150), cv::INTER_LINEAR, cv::Scalar(77));
    // Output column 20 maps back to source x = (20 - 100) / 0.5 = -160, which is outside the
    // image, so it takes the border value 77.
    EXPECT_EQ(warped.at<uchar>(10, 20), 77);
}

TEST(WarpFromSource, StrongShrinkStartsFromThePyramid) {
    const cv::Mat image = smoothImage(500, 500);
    const ImageSource source(image);
    // 0.2 * 2 - 0.4 = 0 maps the centre of each 5-pixel block to an output centre.
    const cv::Mat fifth = (cv::Mat_<double>(2, 3) << 0.2, 0, -0.4, 0, 0.2, -0.4);
    cv::Mat warped, area;
    warpFromSource(source, cv::Rect(), warped, fifth, cv::Size(100, 100), cv::Scalar(0));
    // 500 halves to 250 and then 125, both at least 100. The next level, 63, would be smaller than
    // the output.
    EXPECT_EQ(source.levels().size(), 3u) << "a 0.2 shrink starts from level 2 (125 x 125)";
    cv::resize(image, area, cv::Size(100, 100), 0, 0, cv::INTER_AREA);
    const cv::Rect inside(2, 2, 96, 96);
    EXPECT_LE(maxDifference(warped(inside), area(inside)), 3);
}

// The transform maps region coordinates, so it must match cv::warpAffine applied to the region
// view, exactly and without building any pyramid level.
TEST(WarpFromSource, TransformIsForTheRegionCorner) {
    const cv::Mat image = randomImage(120, 160);
    const cv::Rect region(30, 40, 50, 60);
    struct Case {
        const char* what;
        cv::Mat transform;
    };
    const Case cases[] = {
        {"no shrink", (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1, 0)},
        {"slight shrink", (cv::Mat_<double>(2, 3) << 0.75, 0, 2, 0, 0.75, 3)},
    };
    for (const Case& c : cases) {
        const ImageSource source(image);
        cv::Mat warped, expected;
        warpFromSource(source, region, warped, c.transform, cv::Size(50, 60), cv::Scalar(0));
        cv::warpAffine(image(region), expected, c.transform, cv::Size(50, 60), cv::INTER_LINEAR,
                       cv::BORDER_CONSTANT, cv::Scalar(0));
        EXPECT_EQ(maxDifference(warped, expected), 0) << c.what;
        EXPECT_EQ(source.levels().size(), 1u) << c.what;
    }
}

}  // namespace
}  // namespace vela
