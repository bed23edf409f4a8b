/*
 * Flood and window-search helpers. floodArea is a stack flood over a CV_8UC1 mask that records its
 * visits in a matrix owned by the caller, so repeated calls with the same matrix split the mask
 * into separate areas. findMapPeaks does this over the positive part of a score map and uses its
 * distance transform to choose one weighted peak per area. exploreWindows uses the same marking
 * for window positions, spreading only from positions its callback accepts. WindowScorer reuses
 * incremental cell histograms and network buffers across the positions it scores.
 */
#include "detect/map_peaks.h"

#include <opencv2/imgproc.hpp>

#include "core/errors.h"

namespace vela {

const cv::Point kNeighbours4[4] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
// Listed clockwise from the left neighbour; the order decides the order of stack pops, and so
// which pixel wins a tie.
const cv::Point kNeighbours8[8] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}};

std::vector<cv::Point> floodArea(const cv::Mat& mask, cv::Mat& visited, cv::Point start, const cv::Point* neighbours,
                                 int count) {
    VL_ASSERT(mask.type() == CV_8UC1 && visited.type() == CV_8UC1 && visited.size() == mask.size());
    VL_ASSERT(start.inside(cv::Rect(0, 0, mask.cols, mask.rows)));
    std::vector<cv::Point> area;
    std::vector<cv::Point> stack{start};
    // Marking on push rather than on pop puts each pixel on the stack at most once, so the stack
    // never grows past the area's size.
    visited.at<uchar>(start) = 255;
    while (!stack.empty()) {
        const cv::Point p = stack.back();
        stack.pop_back();
        area.push_back(p);
        for (int k = 0; k < count; ++k) {
            const cv::Point q = p + neighbours[k];
            // Neighbours outside the mask are skipped before any at<> access.
            if (q.x < 0 || q.y < 0 || q.x >= mask.cols || q.y >= mask.rows) continue;
            if (mask.at<uchar>(q) == 0 || visited.at<uchar>(q) != 0) continue;
            visited.at<uchar>(q) = 255;
            stack.push_back(q);
        }
    }
    return area;
}

std::vector<MAP_PEAK> findMapPeaks(const cv::Mat& map) {
    VL_ASSERT(map.type() == CV_32FC1);
    // A 255 / 0 CV_8U mask; the distance transform measures how far each positive pixel lies from
    // the nearest non-positive one.
    const cv::Mat positive = map > 0;
    cv::Mat depth;
    cv::distanceTransform(positive, depth, cv::DIST_L2, cv::DIST_MASK_3, CV_32F);
    cv::Mat visited = cv::Mat::zeros(map.size(), CV_8UC1);

    std::vector<MAP_PEAK> peaks;
    for (int y = 0; y < map.rows; ++y) {
        for (int x = 0; x < map.cols; ++x) {
            // Once the first pixel of an area has flooded it, every other pixel of that area is
            // marked visited and skipped here.
            if (!(map.at<float>(y, x) > 0) || visited.at<uchar>(y, x) != 0 || !(depth.at<float>(y, x) > 0)) continue;
            MAP_PEAK peak;
            peak.seed = cv::Point(x, y);
            for (const cv::Point& p : floodArea(positive, visited, peak.seed, kNeighbours4, 4)) {
                // A value of 0.5 at depth 3 weighs 1.5 and beats a value of 0.9 at depth 1 (0.9),
                // so points deep inside an area are favoured over sharp edge values.
                const float weight = map.at<float>(p) * depth.at<float>(p);
                if (weight > peak.weight) {
                    peak.best = p;
                    peak.value = map.at<float>(p);
                    peak.weight = weight;
                }
            }
            peaks.push_back(peak);
        }
    }
    return peaks;
}

void exploreWindows(cv::Size area, int lowest, const std::vector<cv::Point>& seeds, const cv::Point* neighbours,
                    int count, int step, const std::function<bool(cv::Point)>& accept) {
    // An empty area evaluates no seed at all.
    if (area.width <= 0 || area.height <= 0) return;
    const cv::Rect inside(0, 0, area.width, area.height);
    cv::Mat visited = cv::Mat::zeros(area, CV_8UC1);
    std::vector<cv::Point> stack;
    stack.reserve(seeds.size());
    for (const cv::Point& s : seeds) {
        VL_ASSERT(s.inside(inside));
        // Duplicate seeds are pushed and evaluated only once.
        if (visited.at<uchar>(s) != 0) continue;
        visited.at<uchar>(s) = 255;
        stack.push_back(s);
    }
    while (!stack.empty()) {
        const cv::Point p = stack.back();
        stack.pop_back();
        // Rejected positions stay marked, so they are never evaluated again, but they do not
        // spread.
        if (!accept(p)) continue;
        for (int k = 0; k < count; ++k) {
            // With step 2 and the 8-table, (4, 4) reaches (2, 2) through (6, 6).
            const cv::Point q = p + neighbours[k] * step;
            // lowest limits only spreading; seeds are checked against the full area, so a seed
            // below lowest is still evaluated.
            if (q.x < lowest || q.y < lowest || q.x >= area.width || q.y >= area.height) continue;
            if (visited.at<uchar>(q) != 0) continue;
            visited.at<uchar>(q) = 255;
            stack.push_back(q);
        }
    }
}

// seedGrid(2, 5, 2, 4, 2) gives (2, 2) and (4, 2): y = 4 is not below 4.
std::vector<cv::Point> seedGrid(int x0, int xEnd, int y0, int yEnd, int step) {
    std::vector<cv::Point> seeds;
    for (int y = y0; y < yEnd; y += step)
        for (int x = x0; x < xEnd; x += step) seeds.emplace_back(x, y);
    return seeds;
}

cv::Mat windowFeatures(const CLBP::LBPDescriptor& descriptor, const cv::Mat& labels, cv::Point position) {
    cv::Mat features(1, descriptor.m_descSize, CV_32F);
    descriptor.histograms(labels(cv::Rect(position, kSearchWindowSize)), features.ptr<float>());
    return features;
}

// The histograms are set up once for the label image; members initialise in declaration order,
// which matches this list.
WindowScorer::WindowScorer(const CLBP::LBPDescriptor& descriptor, const cv::Mat& labels, const NN_Main& network)
    : m_histograms(descriptor, labels, kSearchWindowSize), m_network(network),
      m_features(1, descriptor.m_descSize, CV_32F) {}

float WindowScorer::operator()(cv::Point position) {
    // The call writes into member buffers, so one scorer serves one caller at a time.
    m_histograms.compute(position, m_features.ptr<float>());
    m_network.predict(m_features, m_output, m_buffer);
    return m_output.at<float>(0, 0);
}

}  // namespace vela
