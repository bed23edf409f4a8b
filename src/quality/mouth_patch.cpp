/*
 * Cuts a box around the located mouth, sized from the horizontal eye distance, and resamples it to
 * kMouthPatchSize. It takes the patch's HOG row, and CMouthPatchChecker sets
 * FB_MOUTH_PATCH_FLAGGED when the shared machine answers 1.
 */
#include "quality/mouth_patch.h"

#include <cstdlib>

#include "core/pyramid.h"
#include "models/model_store.h"
#include "features/face_bands.h"

namespace vela {

cv::Rect mouthRect(const cv::Point& mouth, int eyeDistanceX, cv::Size imageSize) {
    const float e = float(eyeDistanceX);
    // Example: mouth (300, 400) and eye distance 100 give x = 220, y = 360, width 160 and height
    // 80. In a 640 x 420 image y + 80 exceeds 420, so y moves up to 340.
    int x = mouth.x - int(0.8f * e), y = mouth.y - int(0.4f * e);
    const int width = std::min(roundEven(1.6f * e), imageSize.width);
    const int height = std::min(roundEven(0.8f * e), imageSize.height);
    // The box is shifted, not shrunk, to fit inside the image. Width and height were already
    // capped at the image size, so the final max with 0 only matters when the box starts left of
    // or above the image.
    if (x + width > imageSize.width) x = imageSize.width - width;
    if (y + height > imageSize.height) y = imageSize.height - height;
    return cv::Rect(std::max(x, 0), std::max(y, 0), width, height);
}

cv::Mat mouthPatch(const ImageSource& source, const AnalysisResults& results) {
    // (0, 0) is "no mouth located": there is nothing to cut around.
    if (results.m_mouth == cv::Point(0, 0)) return cv::Mat();
    const cv::Mat& image = source.image();
    cv::Rect region = mouthRect(results.m_mouth, std::abs(results.m_eyeA.x - results.m_eyeB.x), image.size());
    cv::Mat patch;
    // A zero-area region would mean "the whole image" to cropResized.
    if (region.area() <= 0) return patch;
    cv::Size size = kMouthPatchSize;
    cropResized(source, region, patch, size);
    return patch;
}

cv::Mat mouthFeatures(const ImageSource& source, const AnalysisResults& results) {
    const cv::Mat patch = mouthPatch(source, results);
    if (patch.empty()) return cv::Mat();
    return hogRow(patchHogDescriptor(kMouthPatchSize), patch);
}

namespace {

// Parsed once per process and only read afterwards.
SharedSvm& mouthPatchMachine() {
    static SharedSvm machine("mouth_patch");
    return machine;
}

}  // namespace

CMouthPatchChecker::CMouthPatchChecker() : m_classifier(mouthPatchMachine().get()) {}

void CMouthPatchChecker::check(const ImageSource& source, AnalysisResults& results) const {
    const cv::Mat features = mouthFeatures(source, results);
    if (features.empty()) return;
    if (int(m_classifier->predict(features)) == 1) results.m_flagsB |= FB_MOUTH_PATCH_FLAGGED;
}

}  // namespace vela
