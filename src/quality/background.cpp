/*
 * Decides whether the background around the person is plain. The photograph is rescaled so the
 * eyes sit 30 pixels apart, and the silhouette placed at the eyes yields a background mask. The
 * colour spread and texture under that mask go to a two-feature support-vector machine.
 * checkBackground fixes the order: construct the check, prepare it, then ask for backgroundMask,
 * which needs the eyes and crop corners that prepare stores.
 */
#include "quality/background.h"

#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "core/pyramid.h"
#include "crop/face_crop.h"
#include "models/model_store.h"

namespace vela {

namespace {

// This is a function-local static, so it is built on the first call and every later caller gets
// the same machine.
SharedSvm& backgroundMachine() {
    static SharedSvm machine("background");
    return machine;
}

cv::Point scaledPoint(const cv::Point& p, double scale) {
    return cv::Point(roundEven(p.x * scale), roundEven(p.y * scale));
}

double eyeDistance(const AnalysisResults& results) {
    const double dx = results.m_eyeA.x - results.m_eyeB.x, dy = results.m_eyeA.y - results.m_eyeB.y;
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

cv::Mat thresholdedSilhouette() {
    const EmbeddedModel& png = embeddedModel("silhouette");
    // The embedded bytes are wrapped, not copied; the const_cast only satisfies the Mat
    // constructor, and imdecode only reads them.
    const cv::Mat bytes(1, int(png.size), CV_8UC1, const_cast<unsigned char*>(png.data));
    const cv::Mat grey = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
    VL_ASSERT(grey.cols == kSilhouetteWidth && grey.rows == kSilhouetteHeight);
    cv::Mat silhouette;
    cv::threshold(grey, silhouette, 128, 255, cv::THRESH_BINARY);
    return silhouette;
}

CBackgroundCheck::CBackgroundCheck() {
    backgroundMachine().get();
    // Decoded once per process; every check shares the pixels and only reads them.
    static const cv::Mat silhouette = thresholdedSilhouette();
    m_silhouette = silhouette;
}

void CBackgroundCheck::prepare(const ImageSource& source, const AnalysisResults& results) {
    // For example, eyes 60 pixels apart give a scale of 0.5, and eyes 15 apart give exactly 2, the
    // largest scale the assert allows.
    const double scale = kBackgroundEyeDistance / eyeDistance(results);
    VL_ASSERT(scale <= kMaxBackgroundEnlargement);
    cv::Rect whole;
    cv::Size size(0, 0);
    cropResized(source, whole, m_scaledImage, size, scale, scale);
    m_scaledEyeB = scaledPoint(results.m_eyeB, scale);
    m_scaledEyeA = scaledPoint(results.m_eyeA, scale);
    std::vector<cv::Point2f> corners;
    faceCropCorners(cv::Point2f(m_scaledEyeB), cv::Point2f(m_scaledEyeA), corners);
    // Cleared so that a second prepare on the same check replaces the corners rather than
    // appending to them.
    m_cropCorners.clear();
    for (const cv::Point2f& c : corners) m_cropCorners.emplace_back(roundEven(c.x), roundEven(c.y));
}

cv::Vec2f backgroundFeatures(const cv::Mat& image, const cv::Mat& mask) {
    cv::Scalar mean, deviation;
    cv::meanStdDev(image, mean, deviation, mask);
    // Each channel's deviation squared is its variance, so this is the sum of the three variances.
    const float spread = float(deviation[0] * deviation[0] + deviation[1] * deviation[1] + deviation[2] * deviation[2]);
    cv::Mat laplacian;
    // Aperture 1 is the 4-neighbour kernel, and CV_32F keeps negative responses until they are
    // squared.
    cv::Laplacian(image, laplacian, CV_32F, 1, 1, 0);
    const cv::Scalar texture = cv::mean(laplacian.mul(laplacian), mask);
    return cv::Vec2f(spread, float(texture[0] + texture[1] + texture[2]));
}

float backgroundDecision(const cv::Vec2f& features) {
    const cv::Mat row(1, 2, CV_32F, const_cast<float*>(features.val));
    return backgroundMachine().decision(row);
}

void checkBackground(const ImageSource& source, AnalysisResults& results, cv::Mat* photoMask) {
    // This is the same bound as prepare's assert, tested first so that a small eye distance skips
    // the check instead of failing it.
    if (kBackgroundEyeDistance / eyeDistance(results) > kMaxBackgroundEnlargement) return;
    CBackgroundCheck check;
    check.prepare(source, results);
    const cv::Mat mask = check.backgroundMask();
    check.m_wholeScore = backgroundDecision(backgroundFeatures(check.m_scaledImage, mask));
    if (check.m_wholeScore < 0) results.m_flagsC |= FC_BACKGROUND;
    // Nearest neighbour keeps the resized mask at exactly 0 and 255.
    if (photoMask) cv::resize(mask, *photoMask, source.image().size(), 0, 0, cv::INTER_NEAREST);
}

}  // namespace vela
