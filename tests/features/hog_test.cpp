// HOG features: the classifiers were trained on OpenCV's own HOG (no gamma, L2-Hys 0.2,
// Gaussian block window), so cv::HOGDescriptor is the oracle for every configuration in use.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "features/hog_ex.h"
#include "support/test_support.h"

namespace {

using vela::HOGDescriptorEx;

struct HogConfig {
    const char* user;
    cv::Size window;
    int nbins;
    size_t featuresPerWindow;
};

// Every configuration the checks use, plus a window the size of a larger image (the mouth
// check sizes its window by the patch).
const HogConfig kConfigs[] = {
    {"glasses, 64x32 8 bins", {64, 32}, 8, 672},
    {"eyes, pose upper band, mouth, 64x32 9 bins", {64, 32}, 9, 756},
    {"pose central band, 32x64 9 bins", {32, 64}, 9, 756},
    {"image-sized window 96x48", {96, 48}, 9, 55 * 36},
};

HOGDescriptorEx makeEx(const HogConfig& config) {
    return HOGDescriptorEx(config.window, {16, 16}, {8, 8}, {8, 8}, config.nbins, -1, 0.2);
}

cv::HOGDescriptor makeOpenCv(const HogConfig& config) {
    return cv::HOGDescriptor(config.window, {16, 16}, {8, 8}, {8, 8}, config.nbins, 1, -1,
                             cv::HOGDescriptor::L2Hys, 0.2, /*gammaCorrection=*/false);
}

float maxAbsDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float worst = 0.f;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

cv::Mat randomImage(cv::Size size, int type, uint64 seed) {
    cv::Mat image(size, type);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Random texture with smooth regions and ties, closer to photographs than pure noise.
cv::Mat blurredRandomImage(cv::Size size, int type, uint64 seed) {
    cv::Mat image = randomImage(size, type, seed);
    cv::GaussianBlur(image, image, cv::Size(5, 5), 1.5);
    return image;
}

cv::Mat greyAstronaut() {
    cv::Mat colour = vela_test::astronautPortrait();
    if (colour.empty()) return colour;
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

const float kTolerance = 1e-4f;

// What OpenCV is given for a colour image. Where two channels have the same, largest gradient
// magnitude our gradient takes the higher channel; OpenCV 4's vectorised colour loop keeps the
// lower one. With the channel order reversed OpenCV's choice is our higher channel, and every
// other choice (a strict maximum) is unchanged.
cv::Mat openCvInput(const cv::Mat& image) {
    if (image.channels() == 1) return image;
    cv::Mat reversed;
    cv::cvtColor(image, reversed, cv::COLOR_BGR2RGB);
    return reversed;
}

// Ours against OpenCV on one image (whole image, default stride, no padding).
void expectMatchesOpenCv(const HogConfig& config, const cv::Mat& image, const std::string& what,
                         cv::Size padding = cv::Size(), float* worstSeen = nullptr) {
    std::vector<float> ours, reference;
    makeEx(config).compute(image, ours, cv::Size(), padding);
    makeOpenCv(config).compute(openCvInput(image), reference, cv::Size(), padding);
    ASSERT_EQ(ours.size(), reference.size()) << config.user << ", " << what;
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours.size() % config.featuresPerWindow, 0u);
    const float worst = maxAbsDifference(ours, reference);
    EXPECT_LT(worst, kTolerance) << config.user << ", " << what;
    if (worstSeen) *worstSeen = std::max(*worstSeen, worst);
}

TEST(HogDescriptorEx, MatchesOpenCvForEveryConfigurationOnRandomImages) {
    float worst = 0.f;
    uint64 seed = 1;
    for (const auto& config : kConfigs) {
        const cv::Size one = config.window;
        // One window, several windows across and down (the window count follows the stride).
        for (cv::Size size : {one, cv::Size(one.width + 8, one.height), cv::Size(one.width + 40, one.height + 24)}) {
            for (int type : {CV_8UC1, CV_8UC3}) {
                const std::string what = std::to_string(size.width) + "x" + std::to_string(size.height) +
                                         (type == CV_8UC1 ? " grey" : " colour");
                expectMatchesOpenCv(config, randomImage(size, type, seed++), what + " noise", {}, &worst);
                expectMatchesOpenCv(config, blurredRandomImage(size, type, seed++), what + " blurred", {}, &worst);
            }
        }
    }
    std::printf("[ measure  ] random images, max |ours - OpenCV| = %.3g\n", worst);
}

TEST(HogDescriptorEx, MatchesOpenCvOnAPhotograph) {
    const cv::Mat colour = vela_test::astronautPortrait();
    if (colour.empty()) GTEST_SKIP() << "astronaut.png (python3-skimage) not installed";
    const cv::Mat grey = greyAstronaut();
    float worst = 0.f;
    for (const auto& config : kConfigs) {
        // Copies, so OpenCV and ours both see stand-alone images: the face, a single window
        // of it, and an eye-height band with many windows.
        const cv::Rect face(160, 60, 160, 160), single(cv::Point(200, 110), config.window);
        for (const cv::Mat& source : {grey, colour}) {
            const std::string channels = source.channels() == 1 ? " grey" : " colour";
            expectMatchesOpenCv(config, source(face).clone(), "face" + channels, {}, &worst);
            expectMatchesOpenCv(config, source(single).clone(), "one window" + channels, {}, &worst);
        }
    }
    // The whole photograph, once: 512 x 512 gives 57 x 61 windows of 64 x 32.
    expectMatchesOpenCv(kConfigs[1], colour, "whole photograph", {}, &worst);
    std::printf("[ measure  ] astronaut photograph, max |ours - OpenCV| = %.3g\n", worst);
}

TEST(HogDescriptorEx, GradientMatchesOpenCvOnAPhotograph) {
    const cv::Mat colour = vela_test::astronautPortrait();
    if (colour.empty()) GTEST_SKIP() << "astronaut.png (python3-skimage) not installed";
    for (const cv::Mat& image : {greyAstronaut(), colour}) {
        cv::Mat grad, bins, referenceGrad, referenceBins;
        makeEx(kConfigs[1]).computeGradient(image, grad, bins);
        makeOpenCv(kConfigs[1]).computeGradient(openCvInput(image), referenceGrad, referenceBins);
        ASSERT_EQ(grad.type(), CV_32FC2);
        ASSERT_EQ(bins.type(), CV_8UC2);
        ASSERT_EQ(grad.size(), image.size());
        // Same arithmetic in the same order: identical, not just close.
        EXPECT_EQ(cv::norm(grad, referenceGrad, cv::NORM_INF), 0.0) << image.channels() << " channels";
        EXPECT_EQ(cv::norm(bins, referenceBins, cv::NORM_INF), 0.0) << image.channels() << " channels";
    }
}

TEST(HogDescriptorEx, ViewTakesItsBorderFromTheParentImage) {
    const cv::Mat colour = vela_test::astronautPortrait();
    if (colour.empty()) GTEST_SKIP() << "astronaut.png (python3-skimage) not installed";
    float worst = 0.f;
    for (const cv::Mat& parent : {greyAstronaut(), colour}) {
        for (const auto& config : kConfigs) {
            const cv::Size window = config.window;
            // Inside the parent, and touching each of its corners (mirrored border there).
            for (cv::Point corner : {cv::Point(203, 117), cv::Point(0, 0),
                                     cv::Point(parent.cols - window.width, parent.rows - window.height)}) {
                const cv::Mat view = parent(cv::Rect(corner, window));
                std::vector<float> ours, reference, ofCopy;
                makeEx(config).compute(view, ours);
                // OpenCV's window at that location of the parent sees the parent's gradients.
                makeOpenCv(config).compute(openCvInput(parent), reference, cv::Size(), cv::Size(), {corner});
                ASSERT_EQ(ours.size(), config.featuresPerWindow);
                ASSERT_EQ(reference.size(), config.featuresPerWindow);
                const float difference = maxAbsDifference(ours, reference);
                EXPECT_LT(difference, kTolerance) << config.user << " at " << corner;
                worst = std::max(worst, difference);
                if (corner == cv::Point(203, 117)) {
                    makeEx(config).compute(view.clone(), ofCopy);
                    EXPECT_GT(maxAbsDifference(ours, ofCopy), 1e-3f) << "a copy has no parent to read";
                }
            }
        }
        // The gradient of a view is the parent's gradient over the view.
        cv::Mat viewGrad, viewBins, parentGrad, parentBins;
        const cv::Rect viewRect(203, 117, 64, 32);
        makeEx(kConfigs[1]).computeGradient(parent(viewRect), viewGrad, viewBins);
        makeEx(kConfigs[1]).computeGradient(parent, parentGrad, parentBins);
        EXPECT_EQ(cv::norm(viewGrad, parentGrad(viewRect), cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(viewBins, parentBins(viewRect), cv::NORM_INF), 0.0);
    }
    std::printf("[ measure  ] views into the photograph, max |ours - OpenCV on parent| = %.3g\n", worst);
}

TEST(HogDescriptorEx, BorderIsMirroredWithoutRepeatingTheEdge) {
    // Hand-built: a vertical ramp 10*y. At row 0 the frame above copies row 1, so dy = 0 there;
    // inside, dy = 20 (bins 4, 5 of 9 with all weight in bin 4: orientation pi/2).
    cv::Mat ramp(32, 64, CV_8U);
    for (int y = 0; y < ramp.rows; y++) ramp.row(y).setTo(10 * y);
    cv::Mat grad, bins;
    makeEx(kConfigs[1]).computeGradient(ramp, grad, bins);
    EXPECT_FLOAT_EQ(grad.at<cv::Vec2f>(0, 10)[0] + grad.at<cv::Vec2f>(0, 10)[1], 0.f);
    EXPECT_FLOAT_EQ(grad.at<cv::Vec2f>(31, 10)[0] + grad.at<cv::Vec2f>(31, 10)[1], 0.f);
    EXPECT_NEAR(grad.at<cv::Vec2f>(5, 10)[0], 20.f, 1e-4);
    EXPECT_NEAR(grad.at<cv::Vec2f>(5, 10)[1], 0.f, 1e-4);
    EXPECT_EQ(bins.at<cv::Vec2b>(5, 10), cv::Vec2b(4, 5));
}

TEST(HogDescriptorEx, OneWindowHasUnitNormBlocks) {
    const cv::Mat patch = blurredRandomImage({64, 32}, CV_8UC1, 77);
    for (const auto& config : {kConfigs[0], kConfigs[1]}) {
        std::vector<float> features;
        makeEx(config).compute(patch, features);
        ASSERT_EQ(features.size(), config.featuresPerWindow);
        const size_t blockLength = 4 * config.nbins;
        for (size_t block = 0; block < features.size() / blockLength; block++) {
            double sumOfSquares = 0;
            for (size_t i = 0; i < blockLength; i++) sumOfSquares += features[block * blockLength + i] * features[block * blockLength + i];
            EXPECT_NEAR(std::sqrt(sumOfSquares), 1.0, 2e-3) << config.user << ", block " << block;
        }
    }
}

TEST(HogDescriptorEx, TwoWindowsSideBySide) {
    const cv::Mat image = blurredRandomImage({72, 32}, CV_8UC1, 5);
    std::vector<float> features, reference;
    makeEx(kConfigs[1]).compute(image, features, cv::Size(0, 0), cv::Size(0, 0));
    ASSERT_EQ(features.size(), 1512u);
    // Windows at x = 0 and x = 8 of the same image.
    makeOpenCv(kConfigs[1]).compute(openCvInput(image), reference, cv::Size(), cv::Size(), {cv::Point(0, 0), cv::Point(8, 0)});
    EXPECT_LT(maxAbsDifference(features, reference), kTolerance);
}

TEST(HogDescriptorEx, UniformImageGivesZeros) {
    for (const auto& config : kConfigs) {
        for (int type : {CV_8UC1, CV_8UC3}) {
            const cv::Mat flat(config.window.height + 8, config.window.width + 8, type, cv::Scalar::all(137));
            std::vector<float> features;
            makeEx(config).compute(flat, features);
            ASSERT_FALSE(features.empty());
            EXPECT_EQ(*std::max_element(features.begin(), features.end()), 0.f) << config.user;
            EXPECT_EQ(*std::min_element(features.begin(), features.end()), 0.f) << config.user;
        }
    }
}

TEST(HogDescriptorEx, ChannelTieGoesToTheHigherChannel) {
    // Two channels with the same gradient magnitude in different directions: a horizontal ramp
    // (orientation 0) and a vertical ramp (orientation pi/2); the third channel is flat.
    cv::Mat horizontal(32, 64, CV_8U), vertical(32, 64, CV_8U), flat(32, 64, CV_8U, cv::Scalar(90));
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++) {
            horizontal.at<uchar>(y, x) = static_cast<uchar>(3 * x);
            vertical.at<uchar>(y, x) = static_cast<uchar>(3 * y);
        }
    // Orientation 0 lies between the last bin and the first (bins 8, 0, weight halved);
    // orientation pi/2 is the centre of bin 4 (bins 4, 5).
    const cv::Vec2b horizontalBins(8, 0), verticalBins(4, 5);
    struct Case {
        const char* what;
        std::vector<cv::Mat> channels;
        cv::Vec2b expected;
    };
    const Case cases[] = {
        {"channels 1 and 2 tie", {flat, vertical, horizontal}, horizontalBins},
        {"channels 1 and 2 tie, swapped", {flat, horizontal, vertical}, verticalBins},
        {"channels 0 and 1 tie", {horizontal, vertical, flat}, verticalBins},
        {"channels 0 and 2 tie", {vertical, flat, horizontal}, horizontalBins},
    };
    for (const auto& testCase : cases) {
        cv::Mat image, grad, bins;
        cv::merge(testCase.channels, image);
        makeEx(kConfigs[1]).computeGradient(image, grad, bins);
        EXPECT_EQ(bins.at<cv::Vec2b>(10, 20), testCase.expected) << testCase.what;
        EXPECT_NEAR(grad.at<cv::Vec2f>(10, 20)[0] + grad.at<cv::Vec2f>(10, 20)[1], 6.f, 1e-4) << testCase.what;
    }
}

TEST(HogDescriptorEx, RejectsUnsupportedImages) {
    const HOGDescriptorEx hog = makeEx(kConfigs[1]);
    std::vector<float> features;
    const std::string typeText = "img.type() == CV_8U || img.type() == CV_8UC3";
    for (int type : {CV_16UC1, CV_8UC4, CV_32FC1})
        vela_test::expectCvAssert([&] { hog.compute(cv::Mat(32, 64, type, cv::Scalar::all(0)), features); }, typeText,
                                  "computeGradient", "hog_ex.cpp");
    vela_test::expectCvAssert([&] { hog.compute(cv::Mat(32, 66, CV_8U, cv::Scalar(0)), features); }, "width %4 == 0",
                              "computeGradient", "hog_ex.cpp");
    // The override is what the base class's own extraction uses too.
    const cv::HOGDescriptor& base = hog;
    vela_test::expectCvError([&] { base.compute(cv::Mat(32, 66, CV_8U, cv::Scalar(0)), features); }, "width %4 == 0");
}

TEST(HogDescriptorEx, PaddingExtendsTheMirroredBorder) {
    // No check pads, but padding is accepted and follows OpenCV's mirrored extension.
    expectMatchesOpenCv(kConfigs[1], blurredRandomImage({64, 32}, CV_8UC3, 9), "padding 8", cv::Size(8, 8));
}

TEST(HogDescriptorEx, ImageSmallerThanTheWindowGivesNoWindows) {
    std::vector<float> features(5, 1.f);
    makeEx(kConfigs[1]).compute(cv::Mat(24, 32, CV_8U, cv::Scalar(3)), features);
    EXPECT_TRUE(features.empty());
}

TEST(HogDescriptorEx, GlassesDescriptorIsBuiltOnce) {
    const HOGDescriptorEx& hog = vela::glassesHogDescriptor();
    EXPECT_EQ(&hog, &vela::glassesHogDescriptor());
    EXPECT_EQ(hog.winSize, cv::Size(64, 32));
    EXPECT_EQ(hog.blockSize, cv::Size(16, 16));
    EXPECT_EQ(hog.blockStride, cv::Size(8, 8));
    EXPECT_EQ(hog.cellSize, cv::Size(8, 8));
    EXPECT_EQ(hog.nbins, 8);
    EXPECT_EQ(hog.getWinSigma(), 4.0);
    EXPECT_EQ(hog.L2HysThreshold, 0.2);
    EXPECT_FALSE(hog.gammaCorrection);
    EXPECT_FALSE(hog.signedGradient);
    EXPECT_TRUE(hog.svmDetector.empty());
    EXPECT_EQ(hog.getDescriptorSize(), 672u);
    std::vector<float> features;
    hog.compute(blurredRandomImage({64, 32}, CV_8UC3, 3), features);
    EXPECT_EQ(features.size(), 672u);
}

}  // namespace
