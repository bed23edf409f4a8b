/*
 * Builds a filled-ellipse mask for a rectangle, and adds masked pixel counts into caller-owned
 * bins of a fixed width; skinColourFeatures uses the mask to choose the pixels it averages.
 */
#include "quality/region_statistics.h"

#include <opencv2/imgproc.hpp>

#include "core/errors.h"

namespace vela {

cv::Mat ellipseMask(const cv::Rect& region) {
    // Negative sizes are clamped to zero, so an empty or inverted rectangle yields an empty mask
    // rather than a failed allocation, and the early return skips drawing on it.
    cv::Mat mask = cv::Mat::zeros(std::max(region.height, 0), std::max(region.width, 0), CV_8UC1);
    if (mask.empty()) return mask;
    const cv::Point centre(region.width / 2, region.height / 2);
    cv::ellipse(mask, centre, cv::Size(region.width / 2, region.height / 2), 0, 0, 360, cv::Scalar(255), cv::FILLED,
                cv::LINE_8);
    return mask;
}

int binnedHistogram(const cv::Mat& image, int* counters, const cv::Mat& mask, int binWidth) {
    VL_ASSERT(image.type() == CV_8UC1);
    VL_ASSERT(mask.empty() || (mask.type() == CV_8UC1 && mask.size() == image.size()));
    VL_ASSERT(binWidth >= 1);
    // The bin of every value, looked up: no division per pixel.
    int bin[256];
    for (int v = 0; v < 256; ++v) bin[v] = v / binWidth;
    int counted = 0;
    for (int r = 0; r < image.rows; ++r) {
        const uchar* pixel = image.ptr<uchar>(r);
        if (mask.empty()) {
            for (int c = 0; c < image.cols; ++c) ++counters[bin[pixel[c]]];
            counted += image.cols;
            continue;
        }
        const uchar* allowed = mask.ptr<uchar>(r);
        for (int c = 0; c < image.cols; ++c) {
            // The 0-or-1 test is added instead of branching, so the inner loop has no branch; with
            // binWidth 16, a value of 200 lands in bin 12.
            const int inside = allowed[c] != 0;
            counters[bin[pixel[c]]] += inside;
            counted += inside;
        }
    }
    return counted;
}

}  // namespace vela
