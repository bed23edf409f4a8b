/*
 * Scores the skin colour of a face box. The box is cut from the image and shrunk when large, then
 * reduced to nine colour statistics inside a central ellipse. Those statistics go to a copy of a
 * network that is parsed once per process. checkSkinColour drives the path run, skinColourPatch,
 * skinColourFeatures, predictOne and stores the score, flagging a negative one in the results.
 */
#include "quality/skin_colour.h"

#include <cmath>
#include <cstdint>

#include "core/errors.h"
#include "core/pyramid.h"
#include "models/model_store.h"
#include "quality/region_statistics.h"

namespace vela {

namespace {

// Large faces are scaled to about this many pixels: it bounds the per-pixel loop.
constexpr int kMaxUnscaledArea = 10000;

}  // namespace

namespace {

// Parsed once per process; each analysis copies the few weights (no parsing).
SharedNetwork& skinColourNetwork() {
    // A function-local static is built on the first call, which the language makes thread-safe;
    // svmMutex is passed to it with the model name.
    static SharedNetwork network("skin_colour", svmMutex);
    return network;
}

}  // namespace

SkinColorAnalysis::SkinColorAnalysis() : m_net(skinColourNetwork().get()) {}

int skinColourFeatures(const cv::Mat& patch, cv::Mat& features) {
    VL_ASSERT_TEXT(patch.type() == CV_8UC3, "image.type() == CV_8UC3");
    // A 100 x 60 patch gives margins 5 and 3, so the mask is 90 x 54, and mask row v reads patch
    // row v + 3 from column 5 on.
    const int marginX = patch.cols / 20, marginY = patch.rows / 20;
    const cv::Mat mask =
        ellipseMask(cv::Rect(0, 0, patch.cols - 2 * marginX, patch.rows - 2 * marginY));
    float n = 0, sB = 0, sG = 0, sR = 0, sBB = 0, sBG = 0, sBR = 0, sGG = 0, sGR = 0, sRR = 0;
    for (int v = 0; v < mask.rows; ++v) {
        const uchar* inside = mask.ptr<uchar>(v);
        const cv::Vec3b* pixel = patch.ptr<cv::Vec3b>(v + marginY) + marginX;
        for (int u = 0; u < mask.cols; ++u) {
            if (!inside[u]) continue;
            const float b = pixel[u][0], g = pixel[u][1], r = pixel[u][2];
            n += 1;
            sB += b, sG += g, sR += r;
            sBB += b * b, sBG += b * g, sBR += b * r;
            sGG += g * g, sGR += g * r, sRR += r * r;
        }
    }
    // When the ellipse holds no pixel, for example on a tiny patch, features is left untouched,
    // and run treats 0 as no score.
    if (n == 0) return 0;
    const float k = 1.0f / n;
    const float mB = k * sB, mG = k * sG, mR = k * sR;
    features.create(1, 9, CV_32F);
    float* f = features.ptr<float>(0);
    f[0] = mB, f[1] = mG, f[2] = mR;
    // Variances and covariances are taken as E[xy] - E[x]E[y], with everything in float.
    f[3] = k * sBB - mB * mB, f[4] = k * sGG - mG * mG, f[5] = k * sRR - mR * mR;
    f[6] = k * sBG - mB * mG, f[7] = k * sBR - mB * mR, f[8] = k * sGR - mG * mR;
    return int(n);
}

cv::Mat skinColourPatch(const ImageSource& source, const cv::Rect& faceRect) {
    const int64_t area = int64_t(faceRect.width) * faceRect.height;
    if (area <= kMaxUnscaledArea) return source.image()(faceRect);
    // A 200 x 100 face has area 20000, which gives a scale of sqrt(0.5) ≈ 0.707, or about 141 x 71
    // pixels.
    const double scale = std::sqrt(double(kMaxUnscaledArea) / double(area));
    cv::Rect region = faceRect;
    cv::Size size(0, 0);
    cv::Mat patch;
    cropResized(source, region, patch, size, scale, scale);
    return patch;
}

bool SkinColorAnalysis::run(const ImageSource& source, const cv::Rect& faceRect) {
    cv::Mat features;
    if (skinColourFeatures(skinColourPatch(source, faceRect), features) == 0) return false;
    m_score = m_net.predictOne(features);
    return true;
}

void checkSkinColour(const ImageSource& source, AnalysisResults& results) {
    if (results.m_faceRect.area() <= 0) return;
    SkinColorAnalysis analyser;
    if (!analyser.run(source, results.m_faceRect)) return;
    results.m_skinColourScore = analyser.m_score;
    // A score of exactly 0, or a NaN, fails this test and leaves the flag clear.
    if (analyser.m_score < 0) results.m_flagsC |= FC_SKIN_COLOUR_BAD;
}

}  // namespace vela
