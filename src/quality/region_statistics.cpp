#include "quality/region_statistics.h"

#include <opencv2/imgproc.hpp>

#include "api/errors.h"

namespace vela {

cv::Mat ellipseMask(const cv::Rect& region) {
    cv::Mat mask = cv::Mat::zeros(std::max(region.height, 0), std::max(region.width, 0), CV_8UC1);
    if (mask.empty()) return mask;
    const cv::Point centre(region.width / 2, region.height / 2);
    cv::ellipse(mask, centre, cv::Size(region.width / 2, region.height / 2), 0, 0, 360, cv::Scalar(255), cv::FILLED,
                cv::LINE_8);
    return mask;
}

int binnedHistogram(const cv::Mat& image, int* counters, const cv::Mat& mask, int binWidth) {
    VL_ASSERT(image.type() == CV_8UC1, "binnedHistogram", "qualityChecks");
    VL_ASSERT(mask.empty() || (mask.type() == CV_8UC1 && mask.size() == image.size()), "binnedHistogram",
              "qualityChecks");
    VL_ASSERT(binWidth >= 1, "binnedHistogram", "qualityChecks");
    int counted = 0;
    for (int r = 0; r < image.rows; ++r) {
        const uchar* pixel = image.ptr<uchar>(r);
        const uchar* allowed = mask.empty() ? nullptr : mask.ptr<uchar>(r);
        for (int c = 0; c < image.cols; ++c) {
            if (allowed && !allowed[c]) continue;
            ++counters[pixel[c] / binWidth];
            ++counted;
        }
    }
    return counted;
}

}  // namespace vela
