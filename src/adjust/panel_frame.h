// Panel-frame finder: the bounding rectangle of a large bright (near-white) backdrop that
// rises from the bottom edge of a photograph, found on a copy whose longer side is 512 px.
#pragma once
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace vela {

// The longer side of the scan copy.
constexpr int kPanelScanSide = 512;

// requires: an 8-bit 3-channel image (may be empty).
// ensures: the panel's rectangle (x, y, width, height) in the image's pixels, its bottom at the
// image's last row; all zero when no panel is found (no bright pixel, a largest region
// narrower than half the scan or not reaching above its middle row, or an empty image).
cv::Rect findPanelFrame(const cv::Mat& image);

// A pixel with all three channels >= 200.
bool isBrightPixel(const cv::Vec3b& pixel);

// requires: `scan` 8-bit 3-channel; `labels` 32-bit single-channel of the same size, 0 meaning
// unlabelled; `seed` inside; label != 0.
// ensures: the seed and every bright, unlabelled pixel 4-connected to it through such pixels
// carry `label`; returns how many pixels were labelled. Iterative: no recursion depth limit.
int labelBrightRegion(const cv::Mat& scan, cv::Mat& labels, cv::Point seed, int32_t label);

// The columns a label occupies in one row: [first, end), or (-1, 0) when the row has none.
struct RowExtent {
    int first = -1;
    int end = 0;
};

// ensures: one extent per row of `labels` for `label`.
std::vector<RowExtent> labelExtents(const cv::Mat& labels, int32_t label);

// requires: one extent per scan row, each within 0..columns.
// ensures: the largest rectangle standing on the bottom row inside the extents, rows of the
// lowest quarter that leave less than a third of the width widened over their larger gap (the
// subject's shoulders cover the panel there); all zero when it is narrower than columns / 2
// or its top row is below rows / 2.
cv::Rect bottomStandingRect(const std::vector<RowExtent>& extents, int columns);

// requires: a rectangle of the scan copy of an image of `imageSize`.
// ensures: x and y rounded up and the width rounded down to image pixels (exact integer
// arithmetic), the width kept inside the image, the bottom at the image's height.
cv::Rect scanToImage(const cv::Rect& scanRect, cv::Size imageSize);

}  // namespace vela
