// The inner mouth as the mouth-open network reads it: a face drawn in code with a dark gap between
// the lips, upright and then turned, enlarged and moved, gives the same cut (its rows' brightness
// profile) and lip gaps.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "measure/mouth_features.h"

using namespace vela;

namespace {

constexpr float kGap = 8;  // pixels between the inner lips; the eyes are 100 px apart

// Landmarks of a level face: eye centres (100, 100) and (200, 100), inner lips around (150, 190)
// `kGap` px apart. Only the eyes and the inner lips are read.
Landmarks drawnPoints() {
    Landmarks p{};
    for (int k = 0; k < 6; ++k) {
        const float dx = std::cos(float(CV_PI) * k / 3) * 12, dy = std::sin(float(CV_PI) * k / 3) * 4;
        p[size_t(36 + k)] = {100 + dx, 100 + dy};
        p[size_t(42 + k)] = {200 + dx, 100 + dy};
    }
    p[60] = {125, 190};
    p[64] = {175, 190};
    for (int i = 0; i < 3; ++i) {
        p[size_t(61 + i)] = {140.0f + 10 * i, 190 - kGap / 2};
        p[size_t(67 - i)] = {140.0f + 10 * i, 190 + kGap / 2};
    }
    return p;
}

// Skin-grey face with a dark gap between the lips (pixel rows 186 .. 194 cover y 185.5 .. 194.5),
// its edges softened as a camera's are.
cv::Mat drawnFace() {
    cv::Mat image(300, 300, CV_8UC3, cv::Scalar::all(160));
    cv::rectangle(image, cv::Rect(128, int(190 - kGap / 2), 45, int(kGap) + 1), cv::Scalar::all(40), cv::FILLED);
    cv::GaussianBlur(image, image, cv::Size(0, 0), 1.5);
    return image;
}

struct InnerMouth {
    std::vector<float> profile;  // the rows' standardised brightness
    std::vector<float> gaps;     // the three inner-lip gaps over the eye distance
};

// The mean brightness of each row of the cut across its middle half, minus the cut's mean, over
// its deviation plus one.
InnerMouth innerMouth(const cv::Mat& image, const Landmarks& points) {
    const cv::Mat cut = innerMouthCut(image, points);
    EXPECT_EQ(cut.size(), kInnerMouthCutSize);
    EXPECT_EQ(cut.type(), CV_8UC1);
    cv::Scalar mean, deviation;
    cv::meanStdDev(cut, mean, deviation);
    const int quarter = cut.cols / 4;
    InnerMouth m;
    for (int r = 0; r < cut.rows; ++r)
        m.profile.push_back(
            float((cv::mean(cut.row(r).colRange(quarter, cut.cols - quarter))[0] - mean[0]) / (deviation[0] + 1)));
    const auto gaps = innerLipGaps(points);
    m.gaps.assign(gaps.begin(), gaps.end());
    return m;
}

}  // namespace

TEST(MouthFeatures, TheGapBetweenTheLipsIsTheProfilesDipAndStaysSoWhenTheFaceIsTurnedEnlargedOrMoved) {
    const Landmarks points = drawnPoints();
    const InnerMouth upright = innerMouth(drawnFace(), points);
    for (float gap : upright.gaps) EXPECT_NEAR(gap, kGap / 100, 1e-5);
    // The cut is 0.48 eye distances (48 px) high around the lips' middle: rows 10 .. 13 (2 px each)
    // hold the gap; the rows far from it are plain skin, above the cut's mean.
    const auto darkest = std::min_element(upright.profile.begin(), upright.profile.end()) - upright.profile.begin();
    EXPECT_GE(darkest, 10);
    EXPECT_LE(darkest, 13);
    EXPECT_LT(upright.profile[size_t(darkest)], -1.f);
    EXPECT_GT(upright.profile.front(), 0.f);
    EXPECT_GT(upright.profile.back(), 0.f);

    struct Case {
        const char* what;
        cv::Matx23f move;  // applied to the photograph and its points
    };
    const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(150, 150), 30, 1.0);
    const Case cases[] = {
        {"turned 30 degrees", cv::Matx23f(turn)},
        {"enlarged twice", cv::Matx23f(2, 0, 0, 0, 2, 0)},
        {"moved", cv::Matx23f(1, 0, 37.5f, 0, 1, -20.25f)},
    };
    for (const Case& c : cases) {
        cv::Mat image;
        cv::warpAffine(drawnFace(), image, c.move, cv::Size(600, 600), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        Landmarks moved = points;
        for (cv::Point2f& q : moved) q = cv::Point2f(c.move * cv::Vec3f(q.x, q.y, 1));
        const InnerMouth m = innerMouth(image, moved);
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(m.gaps[k], upright.gaps[k], 1e-4) << c.what;
        for (size_t r = 0; r < m.profile.size(); ++r)
            EXPECT_NEAR(m.profile[r], upright.profile[r], 0.2) << c.what << " row " << r;
    }
}

TEST(MouthFeatures, EyesLessThanAPixelApartGiveZeroGaps) {
    for (float gap : innerLipGaps(Landmarks{})) EXPECT_EQ(gap, 0.f);
}
