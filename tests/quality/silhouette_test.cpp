// The embedded head-and-shoulders silhouette: its thresholded form is the shape table the
// background segmentation is built around.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "models/embedded.h"
#include "quality/background.h"

namespace {

// (row, L): the person spans L .. 383 - L, L linear between the rows.
const std::vector<cv::Point2d> kOutline = {
    {7, 159},   {8, 154},   {11, 144},  {19, 130},  {27, 122},  {30, 114}, {45, 101},
    {51, 97},   {64, 93},   {111, 93},  {129, 84},  {151, 83},  {154, 73}, {156, 64},
    {161, 52},  {165, 48},  {170, 47},  {176, 43},  {181, 43},  {191, 39}, {201, 27},
    {305, 27},  {322, 20},  {332, 18},  {334, 16},  {340, 16},  {352, 12}, {499, 12}};
// The gap between the two lobes of the head top, rows 7 to 14.
const int kLobeGap[8] = {171, 177, 180, 183, 185, 187, 189, 191};

double outlineAt(int row) {
    for (size_t i = 1; i < kOutline.size(); ++i)
        if (row <= kOutline[i].x) {
            const cv::Point2d a = kOutline[i - 1], b = kOutline[i];
            return a.y + (b.y - a.y) * (row - a.x) / (b.x - a.x);
        }
    return kOutline.back().y;
}

// The person runs of a row: [first, last] column pairs.
std::vector<cv::Vec2i> personRuns(const cv::Mat& silhouette, int row) {
    std::vector<cv::Vec2i> runs;
    for (int x = 0; x < silhouette.cols; ++x) {
        if (silhouette.at<uchar>(row, x) != vela::kPerson) continue;
        if (runs.empty() || runs.back()[1] != x - 1) runs.push_back(cv::Vec2i(x, x));
        else runs.back()[1] = x;
    }
    return runs;
}

TEST(Silhouette, AGreyImageOf384By500WithAnAntiAliasedEdge) {
    const vela::EmbeddedModel& png = vela::embeddedModel("silhouette");
    const cv::Mat raw = cv::imdecode(cv::Mat(1, int(png.size), CV_8UC1, const_cast<unsigned char*>(png.data)),
                                     cv::IMREAD_UNCHANGED);
    ASSERT_EQ(raw.type(), CV_8UC1) << "stored as a grey image";
    ASSERT_EQ(raw.size(), cv::Size(384, 500));
    cv::Mat mirrored;
    cv::flip(raw, mirrored, 1);
    EXPECT_EQ(cv::countNonZero(raw != mirrored), 0) << "column x and 383 - x always agree";
    EXPECT_GT(cv::countNonZero((raw > 0) & (raw < 255)), 500) << "the edge is anti-aliased";
}

TEST(Silhouette, ThresholdedItReproducesTheShapeTableWithinOnePixel) {
    const cv::Mat silhouette = vela::thresholdedSilhouette();
    ASSERT_EQ(silhouette.size(), cv::Size(384, 500));
    EXPECT_EQ(cv::countNonZero((silhouette != vela::kBackground) & (silhouette != vela::kPerson)), 0);
    for (int y = 0; y < 7; ++y) EXPECT_TRUE(personRuns(silhouette, y).empty()) << "row " << y;
    for (int y = 7; y < 500; ++y) {
        const std::vector<cv::Vec2i> runs = personRuns(silhouette, y);
        const double left = outlineAt(y);
        if (y <= 14) {
            // Two lobes: [L, N - 1] and [384 - N, 383 - L].
            ASSERT_EQ(runs.size(), 2u) << "row " << y;
            EXPECT_NEAR(runs[0][1] + 1, kLobeGap[y - 7], 1) << "row " << y;
            EXPECT_EQ(runs[1][0], 383 - runs[0][1]) << "row " << y;
        } else {
            ASSERT_EQ(runs.size(), 1u) << "row " << y;
        }
        EXPECT_NEAR(runs.front()[0], left, 1) << "row " << y;
        EXPECT_EQ(runs.back()[1], 383 - runs.front()[0]) << "row " << y;
    }
}

}  // namespace
