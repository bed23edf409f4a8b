// The embedded mouth-open network against its own inputs: it must run on the cuts innerMouthCut
// makes and the numbers mouthNetShape gives (a network exported for another cut size or another
// count of numbers fails here, not in a caller's verdict), in any light, and answer a probability.
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "measure/mouth_open.h"

using namespace vela;

namespace {

// Landmarks of a level face, eyes 100 px apart at (100, 100) and (200, 100), the lips around
// (150, 190), the inner lips `gap` px apart.
Landmarks drawnPoints(float gap) {
    Landmarks p{};
    for (int k = 0; k < 6; ++k) {
        const float dx = std::cos(float(CV_PI) * k / 3) * 12, dy = std::sin(float(CV_PI) * k / 3) * 4;
        p[size_t(36 + k)] = {100 + dx, 100 + dy};
        p[size_t(42 + k)] = {200 + dx, 100 + dy};
    }
    p[48] = p[60] = {122, 190};
    p[54] = p[64] = {178, 190};
    for (int i = 0; i < 5; ++i) {
        p[size_t(49 + i)] = {130.0f + 10 * i, 190 - gap / 2 - 8};
        p[size_t(59 - i)] = {130.0f + 10 * i, 190 + gap / 2 + 8};
    }
    for (int i = 0; i < 3; ++i) {
        p[size_t(61 + i)] = {140.0f + 10 * i, 190 - gap / 2};
        p[size_t(67 - i)] = {140.0f + 10 * i, 190 + gap / 2};
    }
    return p;
}

// A skin-grey face with the dark gap between the lips, softened as a camera's edges are.
cv::Mat drawnFace(float gap) {
    cv::Mat image(300, 300, CV_8UC3, cv::Scalar(120, 140, 180));
    if (gap > 0)
        cv::rectangle(image, cv::Rect(128, int(190 - gap / 2), 45, int(gap) + 1), cv::Scalar(30, 30, 50), cv::FILLED);
    cv::GaussianBlur(image, image, cv::Size(0, 0), 1.5);
    return image;
}

}  // namespace

TEST(MouthNet, RunsOnItsCutsInAnyLightAndGivesAProbability) {
    ASSERT_TRUE(hasMouthNet());
    const struct {
        const char* what;
        cv::Mat image;
        Landmarks points;
    } cases[] = {
        {"closed lips", drawnFace(0), drawnPoints(0)},
        {"a wide dark gap", drawnFace(30), drawnPoints(30)},
        {"a wide dark gap, dark", cv::Mat(drawnFace(30) * 0.2), drawnPoints(30)},
        {"a uniform grey (no contrast to standardise)", cv::Mat(300, 300, CV_8UC3, cv::Scalar::all(128)), drawnPoints(10)},
        {"the mouth at the edge (the cut runs past it)", drawnFace(30)(cv::Rect(0, 0, 300, 195)).clone(), drawnPoints(30)},
    };
    for (const auto& c : cases) {
        const cv::Mat cut = innerMouthCut(c.image, c.points);
        ASSERT_EQ(cut.size(), kInnerMouthCutSize) << c.what;
        ASSERT_EQ(cut.type(), CV_8UC1) << c.what;
        const auto shape = mouthNetShape(c.points);
        const float p = mouthNetScore(cut, shape);
        EXPECT_GE(p, 0.0f) << c.what;
        EXPECT_LE(p, 1.0f) << c.what;
        // The score the measures read is the network's.
        EXPECT_FLOAT_EQ(mouthOpenScore(c.image, c.points), p) << c.what;
    }
}
