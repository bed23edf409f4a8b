/*
 * Finds the gain and offset that would stretch the colour values of a central face disc over
 * 0..255. checkFaceBrightness scales the face box and builds the disc mask, then histograms every
 * channel value inside it. contrastStretch then clips about 0.5 % of the counted values at each
 * end of that histogram.
 */
#include "quality/brightness_contrast.h"

#include <opencv2/imgproc.hpp>

#include "core/pyramid.h"
#include "quality/region_statistics.h"

namespace vela {

namespace {

// The face box times this is the expected eye distance.
constexpr double kEyeDistancePerFaceWidth = 0.37199997901916504;
// The face is scaled so that its expected eye distance becomes this many pixels.
constexpr double kScaledEyeDistance = 120;
constexpr double kDiscRadiusPerWidth = 0.45;
constexpr double kClippedShare = 0.005;  // at each end of the range

}  // namespace

ContrastStretch contrastStretch(const int* histogram, int counted) {
    // For example, 10000 counted values give q = 50: lo is the first bin where the running sum
    // from 0 reaches 50, and hi is the same from 255 down.
    const int q = roundEven(counted * kClippedShare);
    int lo = -1, hi = 256;
    if (q > 0) {
        int sum = 0;
        // The increment comes before the read, so lo is at least 0 and stops at 255 even if the
        // quota is never reached.
        do sum += histogram[++lo];
        while (sum < q && lo < 255);
        sum = 0;
        do sum += histogram[--hi];
        while (sum < q && hi > 0);
    }
    ContrastStretch stretch;
    // A histogram whose clipped range collapses to one bin keeps the default gain 1 and offset 0.
    if (hi == lo) return stretch;
    const double gain = 255.0 / double(hi - lo);
    stretch.gain = float(gain);
    stretch.offset = float(-(lo * gain));
    return stretch;
}

void checkFaceBrightness(const ImageSource& source, AnalysisResults& results) {
    // For example, a face box 200 wide expects eyes about 74.4 apart, giving a scale of about
    // 1.61.
    const double scale = kScaledEyeDistance / (results.m_faceRect.width * kEyeDistancePerFaceWidth);
    cv::Rect box = results.m_faceRect;
    cv::Mat face;
    cv::Size size(0, 0);
    cropResized(source, box, face, size, scale, scale);

    cv::Mat disc = cv::Mat::zeros(face.size(), CV_8UC1);
    cv::circle(disc, cv::Point(face.cols / 2, face.rows / 2), roundEven(face.cols * kDiscRadiusPerWidth),
               cv::Scalar(255), cv::FILLED, cv::LINE_8);
    // Every channel value counts: the colour crop and a three-channel mask, both viewed as
    // single-channel rows three times as long.
    cv::Mat discPerChannel(face.size(), CV_8UC3);
    const int fromTo[] = {0, 0, 0, 1, 0, 2};
    // Channel 0 of the disc is copied into all three mask channels, so each colour value is tested
    // against the same disc pixel.
    cv::mixChannels(&disc, 1, &discPerChannel, 1, fromTo, 3);
    int histogram[256] = {};
    const int counted = binnedHistogram(face.reshape(1, face.rows), histogram,
                                        discPerChannel.reshape(1, face.rows), 1);

    const ContrastStretch stretch = contrastStretch(histogram, counted);
    results.m_contrastOffset = stretch.offset;
    results.m_contrastGain = stretch.gain;
}

}  // namespace vela
