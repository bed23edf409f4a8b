// Peaks of score maps and the window exploration shared by the eye and mouth searches.
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "detect/map_peaks.h"

namespace {

using vela::MAP_PEAK;

// One step of the 3 x 3 Euclidean distance transform: a pixel beside a zero pixel is 0.955 away.
constexpr float kStep = 0.955f;

TEST(NeighbourTables, OffsetsInTheirFixedOrder) {
    const cv::Point four[4] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    const cv::Point eight[8] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(vela::kNeighbours4[i], four[i]) << i;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(vela::kNeighbours8[i], eight[i]) << i;
}

TEST(FindMapPeaks, OnePeakPerFourConnectedAreaInRasterOrderOfSeeds) {
    cv::Mat map = cv::Mat::zeros(12, 16, CV_32F);
    // Area A: a 3 x 3 block whose first pixel is (10, 1); its centre (11, 2) is deepest.
    map(cv::Rect(10, 1, 3, 3)).setTo(1.0f);
    map.at<float>(2, 11) = 2.0f;
    // Area B: a 5 x 5 block starting lower but further left, value 0.5 (centre 3 steps deep).
    map(cv::Rect(1, 4, 5, 5)).setTo(0.5f);
    // Area C: touches B only diagonally, so it is an area of its own; a flat strip whose
    // pixels all weigh the same: the first one taken (the seed) stays best.
    map(cv::Rect(6, 9, 4, 1)).setTo(3.0f);
    // Negative values are not part of any area.
    map.at<float>(0, 0) = -1.0f;

    const std::vector<MAP_PEAK> peaks = vela::findMapPeaks(map);
    ASSERT_EQ(peaks.size(), 3u);

    EXPECT_EQ(peaks[0].seed, cv::Point(10, 1));
    EXPECT_EQ(peaks[0].best, cv::Point(11, 2));
    EXPECT_FLOAT_EQ(peaks[0].value, 2.0f);
    EXPECT_NEAR(peaks[0].weight, 2.0f * 2 * kStep, 1e-4);

    EXPECT_EQ(peaks[1].seed, cv::Point(1, 4));
    EXPECT_EQ(peaks[1].best, cv::Point(3, 6));
    EXPECT_FLOAT_EQ(peaks[1].value, 0.5f);
    EXPECT_NEAR(peaks[1].weight, 0.5f * 3 * kStep, 1e-4);

    EXPECT_EQ(peaks[2].seed, cv::Point(6, 9));
    EXPECT_EQ(peaks[2].best, cv::Point(6, 9));
    EXPECT_NEAR(peaks[2].weight, 3.0f * kStep, 1e-4);
}

TEST(FindMapPeaks, EmptyAndAllPositiveMaps) {
    EXPECT_TRUE(vela::findMapPeaks(cv::Mat::zeros(8, 8, CV_32F)).empty());
    // A map with no zero at all has no edge to measure depth from: OpenCV gives every pixel a
    // large distance, so it is still one area with its best at the first pixel.
    const std::vector<MAP_PEAK> all = vela::findMapPeaks(cv::Mat::ones(4, 4, CV_32F));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].seed, cv::Point(0, 0));
}

TEST(ExploreWindows, EvaluatesEachPositionOnceAndSpreadsOnlyFromAcceptedOnes) {
    struct Case {
        int lowest, step;
        bool eight;
        std::set<std::pair<int, int>> accepted;  // positions whose evaluation says yes
        size_t evaluated;                        // positions evaluated in all
    };
    // Area 10 x 8, one seed at (4, 4).
    const std::vector<Case> cases = {
        // Nothing accepted: only the seed is looked at.
        {0, 1, true, {}, 1},
        // The seed accepted, its neighbours not: 1 + 8.
        {0, 1, true, {{4, 4}}, 9},
        // With the 4-neighbourhood and step 2: 1 + 4.
        {0, 2, false, {{4, 4}}, 5},
    };
    for (const Case& c : cases) {
        std::multiset<std::pair<int, int>> seen;
        vela::exploreWindows({10, 8}, c.lowest, {{4, 4}}, c.eight ? vela::kNeighbours8 : vela::kNeighbours4,
                             c.eight ? 8 : 4, c.step, [&](cv::Point p) {
                                 seen.insert({p.x, p.y});
                                 return c.accepted.count({p.x, p.y}) > 0;
                             });
        EXPECT_EQ(seen.size(), c.evaluated);
    }

    // Accepting everything reaches the whole area once per position; with lowest 1 the first
    // column and row are never entered (seeds aside).
    for (int lowest : {0, 1}) {
        std::multiset<std::pair<int, int>> seen;
        vela::exploreWindows({10, 8}, lowest, {{4, 4}, {4, 4}}, vela::kNeighbours8, 8, 1, [&](cv::Point p) {
            seen.insert({p.x, p.y});
            return true;
        });
        const size_t expected = lowest == 0 ? 80u : 63u;
        EXPECT_EQ(seen.size(), expected) << "lowest " << lowest;
        for (const auto& p : seen) EXPECT_EQ(seen.count(p), 1u);
        if (lowest == 1) {
            for (const auto& p : seen) EXPECT_TRUE(p.first > 0 && p.second > 0);
        }
    }
}

TEST(SeedGrid, RowByRowBelowTheEnds) {
    const std::vector<cv::Point> seeds = vela::seedGrid(2, 7, 2, 5, 2);
    const std::vector<cv::Point> expected = {{2, 2}, {4, 2}, {6, 2}, {2, 4}, {4, 4}, {6, 4}};
    EXPECT_EQ(seeds, expected);
    EXPECT_TRUE(vela::seedGrid(2, 2, 0, 4, 2).empty());
}

}  // namespace
