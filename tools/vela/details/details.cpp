/*
 * Runs the library's internal analysis on one image, seeded with the caller's eyes when given, and
 * copies the face box, the mid-face point and a full-size background mask into the caller's
 * record. The mask comes from preparing a background check on the same source and results. Any
 * exception becomes VELA_ERROR.
 */
#include "details.h"

#include <cmath>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "core/image_input.h"
#include "quality/analysis.h"
#include "quality/background.h"

using namespace vela;

namespace {

// The background check's own mask, scaled back from its working resolution to the photograph.
cv::Mat photographMask(const ImageSource& source, const AnalysisResults& results, const cv::Size& size) {
    const double eyeDistance = cv::norm(results.m_eyeA - results.m_eyeB);
    // With coincident eyes, or when reaching kBackgroundEyeDistance would need more enlargement
    // than kMaxBackgroundEnlargement, no mask is made and the record gets an empty one.
    if (eyeDistance <= 0 || kBackgroundEyeDistance / eyeDistance > kMaxBackgroundEnlargement) return cv::Mat();
    CBackgroundCheck check;
    check.prepare(source, results);
    cv::Mat mask;
    // Nearest-neighbour scaling copies mask values as they are, so no blended values appear along
    // the edges.
    cv::resize(check.backgroundMask(), mask, size, 0, 0, cv::INTER_NEAREST);
    return mask;
}

}  // namespace

extern "C" int32_t velaToolAnalysisDetails(const cv::Mat* image, const ImageAnalysisResult* givenEyes,
                                           VelaToolDetails* out) {
    if (!image || image->empty() || !out) return VELA_ERROR;
    try {
        ImageSource source(toU8C3(*image));
        AnalysisContext context;
        FacePointHints hints;
        if (givenEyes) {
            hints.eyeA = cv::Point(givenEyes->eyeAX, givenEyes->eyeAY);
            hints.eyeB = cv::Point(givenEyes->eyeBX, givenEyes->eyeBY);
        }
        const int code = analyse(source, context, &hints);
        if (code == ANALYSE_NO_FACE) return VELA_NO_FACE;
        if (code != ANALYSE_DONE) return VELA_ERROR;
        const AnalysisResults& results = context.m_results;
        // Filled locally and copied at the end, so any early return or exception leaves *out as it
        // was.
        VelaToolDetails details;
        details.faceBox = results.m_faceRect;
        details.midFace = results.m_midFacePoint;
        details.backgroundMask = photographMask(source, results, image->size());
        *out = details;
        return VELA_OK;
    } catch (const std::exception&) {
        return VELA_ERROR;
    }
}
