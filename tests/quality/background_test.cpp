// Background segmentation and the background check on synthetic scenes built at the check's own
// scale (eyes 30 pixels apart), so the scaled image is the scene itself.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "quality/background.h"

namespace {

using vela::kBackground;
using vela::kPerson;

const cv::Scalar kWall(200, 180, 160);
const cv::Scalar kSkin(60, 70, 90);

// A 300 x 600 photograph, eyes at (135, 250) and (165, 250): a head, a neck and a body in the
// middle third, below the top quarter, inside the silhouette and clear of the crop's corners.
struct Scene {
    cv::Mat image;
    cv::Mat person;  // 255 where the person was drawn
    cv::Point eyeA{165, 250}, eyeB{135, 250};

    Scene() : image(600, 300, CV_8UC3, kWall), person(600, 300, CV_8UC1, cv::Scalar(0)) {
        draw([](cv::Mat& m, const cv::Scalar& c) {
            cv::ellipse(m, cv::Point(150, 255), cv::Size(30, 40), 0, 0, 360, c, cv::FILLED, cv::LINE_8);
            cv::rectangle(m, cv::Rect(138, 290, 25, 30), c, cv::FILLED);
            cv::rectangle(m, cv::Rect(110, 320, 81, 100), c, cv::FILLED);
        }, kSkin);
    }

    template <class Paint>
    void draw(Paint paint, const cv::Scalar& colour, bool isPerson = true) {
        paint(image, colour);
        paint(person, cv::Scalar(isPerson ? 255 : 0));
    }
    void fill(const cv::Rect& r, const cv::Scalar& colour, bool isPerson) {
        draw([&](cv::Mat& m, const cv::Scalar& c) { m(r).setTo(c); }, colour, isPerson);
    }

    vela::CBackgroundCheck prepared() const {
        vela::CBackgroundCheck check;
        vela::AnalysisResults results;
        results.m_eyeA = eyeA;
        results.m_eyeB = eyeB;
        check.prepare(vela::ImageSource(image), results);
        return check;
    }

    // The background mask the segmentation should find: everything but the person, eroded.
    cv::Mat expectedMask(const cv::Mat& personPixels) const {
        cv::Mat background = personPixels == 0, eroded;
        cv::erode(background, eroded, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)), cv::Point(-1, -1),
                  1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
        return eroded;
    }
};

int differingPixels(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b); }

TEST(BackgroundCheck, PrepareScalesThePhotographToEyes30Apart) {
    Scene scene;
    cv::Mat doubled;
    cv::resize(scene.image, doubled, cv::Size(), 2, 2, cv::INTER_NEAREST);
    vela::CBackgroundCheck check;
    vela::AnalysisResults results;
    results.m_eyeA = {330, 500};
    results.m_eyeB = {270, 500};
    check.prepare(vela::ImageSource(doubled), results);
    EXPECT_EQ(check.m_scaledImage.size(), cv::Size(300, 600));
    EXPECT_EQ(check.m_scaledEyeA, cv::Point(165, 250));
    EXPECT_EQ(check.m_scaledEyeB, cv::Point(135, 250));
    // The crop rectangle: 4 eye distances wide, 2.4 above and 2.933 below the eye line.
    const std::vector<cv::Point> corners = {{90, 178}, {210, 178}, {210, 338}, {90, 338}};
    EXPECT_EQ(check.m_cropCorners, corners);
}

TEST(BackgroundSegmentation, APersonOnAFlatBackground) {
    Scene scene;
    const vela::CBackgroundCheck check = scene.prepared();
    const cv::Mat mask = check.backgroundMask();
    EXPECT_EQ(differingPixels(mask, scene.expectedMask(scene.person)), 0);

    // The one-pixel erosion keeps the person's edge out of the texture measure: nothing varies.
    const cv::Vec2f features = vela::backgroundFeatures(check.m_scaledImage, mask);
    EXPECT_EQ(features[0], 0.0f);
    EXPECT_EQ(features[1], 0.0f);
    EXPECT_NEAR(vela::backgroundDecision(features), 2.0113370, 1e-6);
}

TEST(BackgroundSegmentation, OnlyTheLargestPersonBlobStays) {
    // A second, smaller blob inside the silhouette but apart from the person.
    Scene scene;
    const cv::Mat mainPerson = scene.person.clone();
    scene.fill(cv::Rect(102, 300, 10, 10), cv::Scalar(30, 30, 200), true);
    EXPECT_EQ(differingPixels(scene.prepared().backgroundMask(), scene.expectedMask(mainPerson)), 0);

    // Two blobs of the same size: the first in raster order stays.
    cv::Mat twoBlobs(60, 90, CV_8UC3, kWall);
    cv::Mat mask(60, 90, CV_8UC1, cv::Scalar(kBackground));
    for (const cv::Rect blob : {cv::Rect(40, 20, 5, 5), cv::Rect(10, 21, 5, 5)}) {  // the first starts a row higher
        twoBlobs(blob).setTo(kSkin);
        mask(blob).setTo(kPerson);
    }
    vela::CBackgroundCheck noCrop;
    vela::refineBackground(noCrop, twoBlobs, mask);
    EXPECT_EQ(cv::countNonZero(mask(cv::Rect(40, 20, 5, 5)) == kPerson), 25);
    EXPECT_EQ(cv::countNonZero(mask == kPerson), 25);
}

TEST(BackgroundSegmentation, ClothingOfTheBackgroundColourAlongTheBottomIsRescued) {
    // A dark shoulder line across the whole width stops the growth from above; below it the
    // clothing has the wall's colour. Flooded from the bottom corners it takes the whole bottom
    // row, so it becomes background.
    Scene scene;
    scene.fill(cv::Rect(0, 420, 300, 6), cv::Scalar(20, 20, 20), true);
    scene.fill(cv::Rect(0, 426, 300, 174), kWall, false);
    EXPECT_EQ(differingPixels(scene.prepared().backgroundMask(), scene.expectedMask(scene.person)), 0);
}

TEST(BackgroundSegmentation, ARescueThatMissesPartOfTheBottomRowIsUndone) {
    // The same, but the middle of the clothing differs: the flood from the corners cannot take
    // the whole bottom row, and everything it took goes back to the person.
    Scene scene;
    scene.fill(cv::Rect(0, 420, 300, 6), cv::Scalar(20, 20, 20), true);
    scene.fill(cv::Rect(0, 426, 300, 174), kWall, true);
    scene.fill(cv::Rect(100, 426, 100, 174), cv::Scalar(150, 40, 40), true);
    EXPECT_EQ(differingPixels(scene.prepared().backgroundMask(), scene.expectedMask(scene.person)), 0);
}

TEST(BackgroundSegmentation, GrowthRunsOutwardsAndUpwardsWhateverTheColour) {
    // A steep gradient: no two neighbours are similar, so only the outward rules grow.
    const int columns = 300, rows = 200;
    cv::Mat image(rows, columns, CV_8UC3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 20), uchar(y * 20), 0);
    cv::Mat mask(rows, columns, CV_8UC1, cv::Scalar(kPerson));
    mask(cv::Rect(90, 100, 1, 51)).setTo(kBackground);   // left third (x < 100): grows left
    mask(cv::Rect(210, 100, 1, 51)).setTo(kBackground);  // right third (x > 200): grows right
    mask.at<uchar>(40, 150) = kBackground;               // top quarter (y < 50): grows up
    vela::CBackgroundCheck check;
    check.m_cropCorners = {{120, 60}, {180, 60}, {180, 140}, {120, 140}};  // 60 wide: legs of 15
    vela::refineBackground(check, image, mask);

    cv::Mat expected(rows, columns, CV_8UC1, cv::Scalar(kPerson));
    expected(cv::Rect(0, 100, 91, 51)).setTo(kBackground);
    expected(cv::Rect(210, 100, 90, 51)).setTo(kBackground);
    expected(cv::Rect(150, 0, 1, 41)).setTo(kBackground);
    // Runs of k - 1 = 39 pixels from the image's top corners, along the top row and down the
    // sides (each reaching the corner itself by the outward rules).
    expected(cv::Rect(0, 0, 40, 1)).setTo(kBackground);
    expected(cv::Rect(0, 0, 1, 40)).setTo(kBackground);
    expected(cv::Rect(260, 0, 40, 1)).setTo(kBackground);
    expected(cv::Rect(299, 0, 1, 40)).setTo(kBackground);
    // Triangles hanging into the crop rectangle from its top corners.
    for (int j = 0; j < 15; ++j)
        for (int t = 0; t < 15 - j; ++t) {
            expected.at<uchar>(60 + t, 120 + j) = kBackground;
            expected.at<uchar>(60 + t, 180 - j) = kBackground;
        }
    EXPECT_EQ(differingPixels(mask, expected), 0);
}

TEST(CheckBackground, ANoisyBackgroundIsAFindingAFlatOneIsNot) {
    for (const bool noisy : {false, true}) {
        Scene scene;
        if (noisy) {
            cv::Mat noise(scene.image.size(), CV_8UC3);
            cv::randu(noise, 0, 60);
            cv::add(scene.image, noise, scene.image, scene.person == 0);
        }
        vela::ImageSource source(scene.image);
        vela::AnalysisResults results;
        results.m_eyeA = scene.eyeA;
        results.m_eyeB = scene.eyeB;
        vela::checkBackground(source, results);
        EXPECT_EQ((results.m_flagsC & vela::FC_BACKGROUND) != 0, noisy);
    }
}

TEST(CheckBackground, NeverEnlargesMoreThanTwice) {
    // Eyes 14 pixels apart in a large photograph would need the photograph enlarged 2.14 times:
    // the check is skipped and sets nothing, even on a noisy background.
    cv::Mat photo(3000, 4000, CV_8UC3);
    cv::randu(photo, 0, 256);
    vela::ImageSource source(photo);
    for (const cv::Point eyeA : {cv::Point(2014, 1500), cv::Point(2000, 1500)}) {
        vela::AnalysisResults results;
        results.m_eyeA = eyeA;
        results.m_eyeB = {2000, 1500};
        vela::checkBackground(source, results);
        EXPECT_EQ(results.m_flagsC, 0u);
    }
}

}  // namespace
