/*
 * Judges whether the inner face shows enough detail. checkDetail cuts the inner 0.7 x 0.9 of the
 * face box and scales it so the expected eye distance is 120 pixels. It then reduces the grey crop
 * to eleven features with detailFeatures, and detail classifier A sets FC_DETAIL_CLASS_A for a
 * negative decision.
 */
#include "quality/detail.h"

#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "core/pyramid.h"
#include "models/model_store.h"

namespace vela {

namespace {

// The counts array has one slot more than this. That spare slot, index 7, collects gradients of
// 128 and above and is never copied into the features.
constexpr int kGradientBins = 7;

SharedSvm& detailClassifierA() {
    static SharedSvm machine("detail_a");
    return machine;
}

// Bin by bit length: 0 | 1-3 | 4-7 | 8-15 | 16-31 | 32-63 | 64-127; -1 from 128 on.
int gradientBin(int value) {
    if (value == 0) return 0;
    if (value >= 128) return -1;
    int bits = 0;
    while (value >> bits) ++bits;
    // bits is the bit length, for example 5 gives 3 and falls in bin 2 (4-7). Value 1 gives 0,
    // which max raises to 1, so 1 shares a bin with 2 and 3.
    return std::max(bits - 1, 1);
}

// The bin of every 8-bit gradient, gradientBin looked up; kGradientBins (a spare counter) for
// the values no bin takes.
struct GradientBinTable {
    uchar bin[256];
    GradientBinTable() {
        for (int v = 0; v < 256; ++v) bin[v] = uchar(gradientBin(v) < 0 ? kGradientBins : gradientBin(v));
    }
};

double deviationOf(const cv::Mat& image) {
    cv::Scalar mean, deviation;
    cv::meanStdDev(image, mean, deviation);
    // Only channel 0 is returned, which is the whole result for the single-channel input used
    // here.
    return deviation[0];
}

}  // namespace

cv::Mat detailFeatures(const cv::Mat& grey) {
    VL_ASSERT(grey.type() == CV_8UC1 && grey.rows >= 2 && grey.cols >= 2);
    cv::Mat features(1, kDetailFeatureCount, CV_32F, cv::Scalar(0));
    float* f = features.ptr<float>(0);

    cv::Scalar mean, deviation;
    cv::meanStdDev(grey, mean, deviation);

    cv::Mat original, blurred;
    grey.convertTo(original, CV_32F);
    blurred = original.clone();
    for (int k = 0; k < 2; ++k) {
        // Blurring a copy keeps source and destination apart. The second pass blurs the already
        // blurred image, so f[1] measures the difference from a double blur.
        cv::GaussianBlur(blurred.clone(), blurred, cv::Size(3, 3), 1.0, 1.0);
        f[k] = float(deviationOf(original - blurred));
    }

    // The last row and column are dropped so that both shifted views fit. A 100 x 120 crop gives a
    // 99 x 119 gradient.
    const cv::Rect inner(0, 0, grey.cols - 1, grey.rows - 1);
    cv::Mat horizontal, vertical, gradient;
    cv::absdiff(grey(inner + cv::Point(1, 0)), grey(inner), horizontal);
    cv::absdiff(grey(inner + cv::Point(0, 1)), grey(inner), vertical);
    cv::max(horizontal, vertical, gradient);
    static const GradientBinTable table;
    int counts[kGradientBins + 1] = {};
    for (int r = 0; r < gradient.rows; ++r) {
        const uchar* g = gradient.ptr<uchar>(r);
        for (int c = 0; c < gradient.cols; ++c) ++counts[table.bin[g[c]]];
    }
    const float gradientPixels = float(gradient.total());
    // For example, 1000 of 8000 gradient pixels in a bin give 0.125 x 8 = 1.
    for (int i = 0; i < kGradientBins; ++i) f[2 + i] = float(counts[i]) * 8.0f / gradientPixels;

    f[9] = float(deviation[0]) * 0.125f;
    f[10] = float(mean[0]) * 0.0078125f;
    return features;
}

float detailDecision(const cv::Mat& features) { return detailClassifierA().decision(features); }

void checkDetail(const ImageSource& source, AnalysisResults& results) {
    const cv::Rect& box = results.m_faceRect;
    const float w = float(box.width), h = float(box.height);
    // For example, a 200 x 200 box at the origin gives inner (30, 10, 140, 180), a scale of about
    // 1.613 and an output size of 226 x 290.
    const float scale = 120.0f / (w * 0.372f);
    cv::Rect inner(roundEven(0.15f * w + float(box.x)), roundEven(0.05f * h + float(box.y)), roundEven(0.7f * w),
                   roundEven(0.9f * h));
    inner = clipRect(inner, source.image());
    // A crop this small sets no bit.
    if (inner.width < 2 || inner.height < 2) return;
    // The size comes from the unclipped box, so a clipped crop is stretched to the full size.
    cv::Size size(roundEven(scale * (0.7f * w)), roundEven(scale * (0.9f * h)));
    cv::Mat face, grey;
    cropResized(source, inner, face, size);
    cv::cvtColor(face, grey, cv::COLOR_BGR2GRAY);
    if (detailDecision(detailFeatures(grey)) < 0) results.m_flagsC |= FC_DETAIL_CLASS_A;
}

}  // namespace vela
