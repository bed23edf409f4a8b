/*
 * Finds a near-white backdrop that stands on the bottom edge of a photograph and returns its
 * rectangle in image pixels. findPanelFrame shrinks the image so its longer side is
 * kPanelScanSide, gives every bright 4-connected region its own 32-bit label, and keeps the
 * largest region. labelExtents reduces that region to one column span per row. bottomStandingRect
 * grows a rectangle upward from the last scan row through those spans, and scanToImage maps it
 * back to image pixels. A stage that finds nothing yields an all-zero rectangle, and that ends the
 * search.
 */
#include "adjust/panel_frame.h"

#include <algorithm>

#include "core/errors.h"
#include "core/pyramid.h"

namespace vela {

namespace {

constexpr uchar kBrightLevel = 200;

}  // namespace

bool isBrightPixel(const cv::Vec3b& pixel) {
    return pixel[0] >= kBrightLevel && pixel[1] >= kBrightLevel && pixel[2] >= kBrightLevel;
}

int labelBrightRegion(const cv::Mat& scan, cv::Mat& labels, cv::Point seed, int32_t label) {
    VL_ASSERT(scan.type() == CV_8UC3 && labels.type() == CV_32SC1 && labels.size() == scan.size());
    VL_ASSERT(seed.inside(cv::Rect(0, 0, scan.cols, scan.rows)));
    // Label 0 means unlabelled: flooding with it would revisit pixels for ever.
    VL_ASSERT(label != 0);
    // Only the four edge neighbours are followed, so regions that touch only at a corner stay
    // separate.
    static const cv::Point kNeighbours[4] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    std::vector<cv::Point> stack{seed};
    // Pixels are labelled when pushed rather than when popped, so no pixel enters the stack twice,
    // and count, incremented per pop, equals the pixels labelled.
    labels.at<int32_t>(seed) = label;
    int count = 0;
    while (!stack.empty()) {
        const cv::Point pixel = stack.back();
        stack.pop_back();
        ++count;
        for (const cv::Point& offset : kNeighbours) {
            const cv::Point next = pixel + offset;
            if (next.x < 0 || next.y < 0 || next.x >= scan.cols || next.y >= scan.rows) continue;
            // Any non-zero label stops the flood, so pixels of regions labelled earlier are never
            // taken over.
            if (labels.at<int32_t>(next) != 0 || !isBrightPixel(scan.at<cv::Vec3b>(next))) continue;
            labels.at<int32_t>(next) = label;
            stack.push_back(next);
        }
    }
    return count;
}

std::vector<RowExtent> labelExtents(const cv::Mat& labels, int32_t label) {
    // Rows without the label keep the default (-1, 0), so in bottomStandingRect they pull the
    // running right edge to 0.
    std::vector<RowExtent> extents(size_t(labels.rows));
    for (int r = 0; r < labels.rows; ++r) {
        const int32_t* row = labels.ptr<int32_t>(r);
        for (int c = 0; c < labels.cols; ++c) {
            if (row[c] != label) continue;
            if (extents[r].first < 0) extents[r].first = c;
            extents[r].end = c + 1;
        }
    }
    return extents;
}

cv::Rect bottomStandingRect(const std::vector<RowExtent>& extents, int columns) {
    const int rows = int(extents.size());
    int left = 0, right = columns;
    int bestArea = 0, bestLeft = 0, bestRight = columns, topRow = rows;
    // Walks from the last row upward, so left and right become the intersection of every span from
    // row k down to the bottom, and each candidate rectangle is rowCount rows tall.
    for (int k = rows - 1; k >= 0; --k) {
        const int rowCount = rows - k;
        left = std::max(left, extents[size_t(k)].first);
        right = std::min(right, extents[size_t(k)].end);
        // In the lowest quarter a narrow span is widened to the image edge on the side with the
        // larger gap, and the widening carries upward. Example: columns 512, left 100, right 200:
        // the span 100 is below 170, the left gap 100 is smaller than the right gap 312, so right
        // becomes 512.
        if (right - left < columns / 3 && k > 3 * rows / 4) {
            if (left < columns - right)
                right = columns;
            else
                left = 0;
        }
        // The running span only narrows above the lowest quarter, so an empty (or crossed)
        // span ends the search.
        const int area = rowCount * (right - left);
        if (area <= 0) break;
        // The strict comparison keeps the lower, shorter rectangle when two areas tie.
        if (area > bestArea) {
            bestArea = area;
            bestLeft = left;
            bestRight = right;
            topRow = k;
        }
    }
    // Example: with 400 rows the top row must be at most 200, and with 512 columns the width must
    // be at least 256.
    if (bestRight - bestLeft < columns / 2 || topRow > rows / 2) return cv::Rect();
    return cv::Rect(bestLeft, topRow, bestRight - bestLeft, rows - topRow);
}

cv::Rect scanToImage(const cv::Rect& scanRect, cv::Size imageSize) {
    // The scale is kPanelScanSide / longer side; dividing by it in integers keeps whole
    // values whole (a double scale turns e.g. 192 / (512 / 600.0) into 224.99999999999997).
    const int64_t longer = std::max(imageSize.width, imageSize.height);
    // up is the ceiling and down the floor of v * longer / kPanelScanSide. Example: longer 600, x
    // 192 gives (115200 + 511) / 512 = 225 exactly, and width 100 gives 60000 / 512 = 117.
    const auto up = [&](int v) { return int((int64_t(v) * longer + kPanelScanSide - 1) / kPanelScanSide); };
    const auto down = [&](int v) { return int(int64_t(v) * longer / kPanelScanSide); };
    const int x = up(scanRect.x);
    const int y = up(scanRect.y);
    // Clamping keeps x + width within the image when rounding x up pushes the right edge past it.
    const int width = std::min(imageSize.width - x, down(scanRect.width));
    return cv::Rect(x, y, width, imageSize.height - y);
}

cv::Rect findPanelFrame(const cv::Mat& image) {
    if (image.empty()) return cv::Rect();
    VL_ASSERT(image.type() == CV_8UC3);
    // The longer side maps to kPanelScanSide. Example: 1200 x 900 gives a scale of 512 / 1200 and
    // a scan of 512 x 384.
    const double scale = double(kPanelScanSide) / std::max(image.cols, image.rows);
    cv::Size scanSize(roundEven(image.cols * scale), roundEven(image.rows * scale));
    // A sliver thinner than a scan pixel has no panel to find.
    if (scanSize.width < 1 || scanSize.height < 1) return cv::Rect();
    cv::Mat scan;
    resizeAntialiased(image, scan, scanSize);

    // Region labels are 32-bit: a noisy scan has more regions than 16 bits can number.
    cv::Mat labels = cv::Mat::zeros(scan.size(), CV_32SC1);
    int bestSize = 0;
    int32_t bestLabel = 0, nextLabel = 1;
    // In raster order each region is flooded from its first unlabelled bright pixel, so every
    // region gets exactly one label.
    for (int r = 0; r < scan.rows; ++r)
        for (int c = 0; c < scan.cols; ++c) {
            if (labels.at<int32_t>(r, c) != 0 || !isBrightPixel(scan.at<cv::Vec3b>(r, c))) continue;
            const int size = labelBrightRegion(scan, labels, cv::Point(c, r), nextLabel);
            // The strict comparison keeps the first-scanned region when two are equally large.
            if (size > bestSize) {
                bestSize = size;
                bestLabel = nextLabel;
            }
            ++nextLabel;
        }
    // bestLabel stays 0 only when the scan has no bright pixel at all.
    if (bestLabel == 0) return cv::Rect();

    const cv::Rect scanRect = bottomStandingRect(labelExtents(labels, bestLabel), scan.cols);
    // bottomStandingRect signals a rejected region with an all-zero rectangle.
    if (scanRect.area() == 0) return cv::Rect();
    return scanToImage(scanRect, image.size());
}

}  // namespace vela
