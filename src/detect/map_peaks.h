// The flood searches shared by eye and mouth location: neighbourhood tables, the window
// exploration that starts from a grid and spreads around accepted windows, and the peaks of a
// score map (one per connected area, at the point deepest inside it).
#pragma once
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "models/nn_main.h"
#include "features/lbp.h"

namespace vela {

// Every LBP search window (eyes, mid-face point, mouth) is 60 x 30 pixels.
const cv::Size kSearchWindowSize(60, 30);

// Offsets (dx, dy) of the 4- and 8-neighbourhoods.
extern const cv::Point kNeighbours4[4];
extern const cv::Point kNeighbours8[8];

// One connected area of positive values of a score map.
struct MAP_PEAK {
    cv::Point seed;      // first pixel of the area in raster order
    cv::Point best;      // the pixel with the greatest weight (first one popped on a tie)
    float value = 0;     // map value at best
    float weight = 0;    // map value x distance to the area's edge, at best
};

// requires: map CV_32FC1.
// ensures: one peak per 4-connected area of values > 0, in raster order of the areas' first
//   pixels. A pixel's weight is its value times its distance to the nearest non-positive pixel
//   (Euclidean distance transform, 3 x 3 mask), so the best point is the one deepest inside the
//   area weighted by the map.
std::vector<MAP_PEAK> findMapPeaks(const cv::Mat& map);

// The pixels of the connected area of non-zero `mask` pixels that holds `start`, in the order a
// stack flood visits them (start first). `visited` (CV_8UC1, mask's size) marks what the flood
// takes, and pixels already marked are not entered; start is taken even when marked.
// requires: mask CV_8UC1 with start inside it; neighbours/count one of the tables above.
std::vector<cv::Point> floodArea(const cv::Mat& mask, cv::Mat& visited, cv::Point start, const cv::Point* neighbours,
                                 int count);

// Window exploration over positions 0 <= x < area.width, 0 <= y < area.height: each seed and
// each position reached is evaluated at most once; a position whose evaluation returns true
// spreads to position + step * offset for every offset of the table that lies inside
// [lowest, area) on both axes. Which order the positions are evaluated in does not change the
// set evaluated, so results depend only on what `accept` says of each position.
// requires: seeds inside the area.
void exploreWindows(cv::Size area, int lowest, const std::vector<cv::Point>& seeds, const cv::Point* neighbours,
                    int count, int step, const std::function<bool(cv::Point)>& accept);

// The positions x = x0, x0 + step, ... < xEnd of every row y = y0, y0 + step, ... < yEnd,
// row by row.
std::vector<cv::Point> seedGrid(int x0, int xEnd, int y0, int yEnd, int step);

// The cell histograms of the 60 x 30 window at `position` of a label image, as one float row.
// requires: the window inside the label image.
cv::Mat windowFeatures(const CLBP::LBPDescriptor& descriptor, const cv::Mat& labels, cv::Point position);

// Scores 60 x 30 windows of one label image with one network, reusing its buffers and the
// histograms of the cells neighbouring windows share.
class WindowScorer {
public:
    // The descriptor, labels and network must outlive the scorer, and the labels stay unchanged.
    WindowScorer(const CLBP::LBPDescriptor& descriptor, const cv::Mat& labels, const NN_Main& network);
    // The network's output for the window at `position` (its features are windowFeatures()).
    float operator()(cv::Point position);

private:
    CLBP::WindowHistograms m_histograms;
    const NN_Main& m_network;
    cv::Mat m_features;
    cv::Mat m_output;
    std::vector<float> m_buffer;
};

}  // namespace vela
