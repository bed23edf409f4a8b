/*
 * Checks the exposure range of the face. exposureRegion places a box of 2 x 3 eye distances around
 * the eyes, or around eyes estimated from the face box. checkExposureRange clips that box and
 * counts the distinct grey levels under an ellipse mask. highlightFraction finds how much of the
 * face sits at a channel's brightest level, and exposureRangeBad turns those two numbers into
 * FC_EXPOSURE_RANGE.
 */
#include "quality/exposure_range.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "core/pyramid.h"

namespace vela {

cv::Rect exposureRegion(const AnalysisResults& results) {
    const bool hidden = (results.m_flagsA & FA_EYES_UNRELIABLE) && (results.m_flagsC & FC_FEATURE_NOT_FOUND);
    // An eye at (0, 0) counts as not found, and the face box is used instead.
    const bool usable = !hidden && results.m_eyeA != cv::Point(0, 0) && results.m_eyeB != cv::Point(0, 0);
    int xa, ya, xb, yb;
    if (usable) {
        // The eye with the larger x is taken as the right one; when the x values are equal, eye A
        // is.
        const bool aOnRight = results.m_eyeA.x >= results.m_eyeB.x;
        const cv::Point right = aOnRight ? results.m_eyeA : results.m_eyeB;
        const cv::Point left = aOnRight ? results.m_eyeB : results.m_eyeA;
        xa = right.x, ya = right.y, xb = left.x, yb = left.y;
    } else {
        // Where the eyes of a face box this size usually are.
        const cv::Rect& f = results.m_faceRect;
        xb = f.x + roundEven(0.314f * float(f.width));
        xa = f.x + roundEven(0.686f * float(f.width));
        ya = yb = f.y + roundEven(0.386f * float(f.height));
    }
    // In the estimated branch this is 0.372 of the face width.
    const float eyeDistance = float(xa - xb);
    // For example, eyes at (100, 200) and (160, 200) give d = 60 and the region (70, 122, 120,
    // 180). That is 30 pixels beyond each eye sideways, 78 above the eye line and 102 below it.
    return cv::Rect(xb - roundEven(0.5f * eyeDistance), roundEven(0.5f * float(ya + yb) - 1.3f * eyeDistance),
                    roundEven(2.0f * eyeDistance), roundEven(3.0f * eyeDistance));
}

float highlightFraction(const cv::Mat& image, const cv::Mat& mask) {
    VL_ASSERT(image.type() == CV_8UC3 && mask.type() == CV_8UC1 && mask.size() == image.size());
    // One pass for the three channels: the brightest value under the mask and how often it occurs.
    int top[3] = {-1, -1, -1}, count[3] = {0, 0, 0}, inside = 0;
    for (int r = 0; r < image.rows; ++r) {
        const uchar* pixel = image.ptr<uchar>(r);
        const uchar* allowed = mask.ptr<uchar>(r);
        for (int c = 0; c < image.cols; ++c, pixel += 3) {
            if (!allowed[c]) continue;
            ++inside;
            for (int channel = 0; channel < 3; ++channel) {
                const int v = pixel[channel];
                // A brighter value restarts the count; an equal value adds to it. Each channel
                // therefore ends with the count at its own maximum.
                if (v > top[channel]) {
                    top[channel] = v;
                    count[channel] = 1;
                } else if (v == top[channel]) {
                    ++count[channel];
                }
            }
        }
    }
    // With no masked pixels there is nothing to divide by, so the fraction is 0.
    if (inside == 0) return 0;
    float largest = 0;
    for (int channel = 0; channel < 3; ++channel) {
        const float fraction = float(count[channel]) / float(inside);
        if (fraction > largest) largest = fraction;
    }
    return largest;
}

bool exposureRangeBad(int greyLevelCount, float highlight) {
    // Both comparisons are strict, so exactly 128 levels or a fraction of exactly 0.1 pass.
    return greyLevelCount < kMinGreyLevels || highlight > kMaxHighlightFraction;
}

void checkExposureRange(const ImageSource& source, AnalysisResults& results) {
    const cv::Mat& image = source.image();
    const cv::Rect region = clipRect(exposureRegion(results), image);
    // A region lying wholly outside the image leaves m_greyLevelCount untouched and sets no bit.
    if (region.area() <= 0) return;
    const cv::Mat mask = ellipseMask(region);
    const cv::Mat face = image(region);
    cv::Mat grey;
    cv::cvtColor(face, grey, cv::COLOR_BGR2GRAY);
    int levels[256] = {};
    binnedHistogram(grey, levels, mask, 1);
    // Only occupied bins count, so the result lies in 0..256 whatever the pixel count.
    results.m_greyLevelCount = int(std::count_if(levels, levels + 256, [](int n) { return n != 0; }));
    const float highlight = highlightFraction(toU8C3(face), mask);
    if (exposureRangeBad(results.m_greyLevelCount, highlight)) results.m_flagsC |= FC_EXPOSURE_RANGE;
}

}  // namespace vela
