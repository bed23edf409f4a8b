// The embedded smile network against its own cutter: it must run on the cuts smileNetCut makes
// (a network exported for another cut size fails here, not in a caller's verdict), in any light,
// and answer a probability.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "measure/smile_net.h"

using namespace vela;

TEST(SmileNet, RunsOnItsCutsInAnyLightAndGivesAProbability) {
    ASSERT_TRUE(hasSmileNet());
    // A face-like drawing, eyes 60 px apart: a light oval, a dark mouth below the eyes.
    cv::Mat face(240, 200, CV_8UC3, cv::Scalar(40, 60, 80));
    cv::ellipse(face, {100, 120}, {70, 95}, 0, 0, 360, cv::Scalar(150, 170, 200), cv::FILLED);
    cv::ellipse(face, {100, 165}, {25, 6}, 0, 0, 360, cv::Scalar(60, 60, 120), cv::FILLED);
    const cv::Point2f left(70, 100), right(130, 100);
    const struct {
        const char* what;
        cv::Mat image;
    } cases[] = {
        {"the drawing", face},
        {"the drawing, dark", cv::Mat(face * 0.2)},
        {"a uniform grey (no contrast to standardise)", cv::Mat(face.size(), CV_8UC3, cv::Scalar::all(128))},
        {"eyes near the corner (the cut runs past the edges)", face(cv::Rect(40, 60, 120, 120)).clone()},
    };
    for (const auto& c : cases) {
        const bool nearCorner = c.image.cols < face.cols;
        const cv::Point2f shift = nearCorner ? cv::Point2f(-40, -60) : cv::Point2f(0, 0);
        const cv::Mat cut = smileNetCut(c.image, left + shift, right + shift);
        ASSERT_EQ(cut.size(), kSmileNetCutSize) << c.what;
        ASSERT_EQ(cut.type(), CV_8UC1) << c.what;
        const float p = smileNetScore(cut);
        EXPECT_GE(p, 0.0f) << c.what;
        EXPECT_LE(p, 1.0f) << c.what;
    }
}
