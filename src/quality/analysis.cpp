/*
 * Runs the quality analysis of one image. analyse converts the source to 8-bit three-channel,
 * clears the result block, then takes the face box either from caller-given eyes or from face
 * detection. readFacePoints brings any hinted points back into the analysed image's coordinates.
 * runChecks then calls the checks in a fixed order, all sharing context.m_results. Two checks,
 * face brightness and detail, run only when the face box has pixels.
 */
#include "quality/analysis.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "core/pyramid.h"
#include "detect/eye_line.h"
#include "detect/eye_location.h"
#include "detect/face_detection.h"
#include "detect/face_verification.h"
#include "detect/mouth_location.h"
#include "quality/background.h"
#include "quality/brightness_contrast.h"
#include "quality/crop_coverage.h"
#include "quality/detail.h"
#include "quality/exposure_range.h"
#include "quality/eye_appearance.h"
#include "quality/face_texture.h"
#include "quality/glasses.h"
#include "quality/head_pose.h"
#include "quality/mouth_patch.h"
#include "quality/skin_colour.h"

namespace vela {

namespace {

cv::Point roundPoint(const cv::Point2f& p) { return cv::Point(roundEven(p.x), roundEven(p.y)); }

// Applies a 2 x 3 double affine matrix. For example, t = [1 0 5; 0 1 -3] maps (10, 20) to (15,
// 17).
cv::Point2f mapPoint(const cv::Mat& t, const cv::Point2f& p) {
    return cv::Point2f(float(t.at<double>(0, 0) * p.x + t.at<double>(0, 1) * p.y + t.at<double>(0, 2)),
                       float(t.at<double>(1, 0) * p.x + t.at<double>(1, 1) * p.y + t.at<double>(1, 2)));
}

// The checks that look at the face box itself need one with pixels in it: given eyes one
// above the other, or a box outside the photograph, leave none.
bool hasFaceBox(const AnalysisResults& results) { return results.m_faceRect.area() > 0; }

// The checks, in their fixed order. Each reads fields of the block and only sets bits. The
// steps marked "slot" are checks this build does not have yet; they set nothing until they land.
void runChecks(const ImageSource& source, AnalysisContext& context, bool eyesGiven) {
    AnalysisResults& results = context.m_results;
    if (hasFaceBox(results)) checkFaceBrightness(source, results);
    checkHeadPose(source, results);
    GlassesClass glasses;
    classifyGlasses(glasses, source, results);
    checkSkinColour(source, results);
    // Given eyes are kept as they stand; the verifier runs only on a detected face.
    if (!eyesGiven) {
        CEyeVerifier verifier;
        verifier.verify(source, results);
    }

    measureEyeLine(results);
    results.m_cropOutsideRatio =
        measureCropOutside(results.m_eyeB, results, context.m_image.cols, context.m_image.rows);
    float mouthScore = 0;
    locateMouth(mouthScore, source, results);
    checkFaceTexture(source, results);
    CEyePairChecker().check(source, results);
    checkExposureRange(source, results);
    // Without the flag the check gets a null pointer, so no mask is kept and m_backgroundMask
    // stays as it was.
    checkBackground(source, results, context.m_keepBackgroundMask ? &context.m_backgroundMask : nullptr);
    if (hasFaceBox(results)) checkDetail(source, results);
    CMouthPatchChecker().check(source, results);
}

}  // namespace

void readFacePoints(const AnalysisContext& context, const FacePointHints* hints, FacePoints& out) {
    if (!hints) {
        const AnalysisResults& r = context.m_results;
        out.eyeB = cv::Point2f(r.m_eyeB);
        out.eyeA = cv::Point2f(r.m_eyeA);
        out.mouth = cv::Point2f(r.m_mouth);
        out.midFace = cv::Point2f(r.m_midFacePoint);
        return;
    }
    out.eyeB = cv::Point2f(hints->eyeB);
    out.eyeA = cv::Point2f(hints->eyeA);
    out.mouth = cv::Point2f(hints->mouth);
    out.midFace = cv::Point2f(hints->midFace);
    // An empty transform means the points are already in the analysed image's coordinates.
    if (hints->transform.total() == 0) return;
    cv::Mat forward, inverse;
    // mapPoint reads doubles, so an int or float transform is converted first.
    hints->transform.convertTo(forward, CV_64F);
    cv::invertAffineTransform(forward, inverse);
    out.eyeB = mapPoint(inverse, out.eyeB);
    out.eyeA = mapPoint(inverse, out.eyeA);
    out.mouth = mapPoint(inverse, out.mouth);
    // A mid-face point of (0, 0) means "not given" and must stay (0, 0); mapping it would make it
    // look given.
    if (out.midFace != cv::Point2f(0, 0)) out.midFace = mapPoint(inverse, out.midFace);
}

int analyse(ImageSource& source, AnalysisContext& context, const FacePointHints* points) {
    // OpenCV 4 raises on empty inputs where conversions used to pass them through.
    if (source.image().empty()) {
        source.release();
        return ANALYSE_EMPTY_IMAGE;
    }
    const cv::Mat image = toU8C3(source.image());
    context.m_image = image;
    context.m_imageName = source.path();
    // This must come before readFacePoints: without hints, the points are read from this cleared
    // block, so all are (0, 0) and detection runs.
    context.m_results = AnalysisResults();
    AnalysisResults& results = context.m_results;

    FacePoints given;
    readFacePoints(context, points, given);
    // Both eyes must be non-zero; a single given eye counts as none.
    const bool eyesGiven = given.eyeA != cv::Point2f(0, 0) && given.eyeB != cv::Point2f(0, 0);
    ensureDetectionModels();

    if (eyesGiven) {
        const cv::Point eyeA = roundPoint(given.eyeA), eyeB = roundPoint(given.eyeB);
        // The distance uses the rounded points. For example, (100, 100) and (105, 104) are about
        // 6.4 apart, which is below 8, so the call returns before any face box is set.
        if (cv::norm(eyeA - eyeB) < kMinGivenEyeDistance) return ANALYSE_EYES_TOO_CLOSE;
        // Clipping can leave a zero-area box, which makes the face-box checks skip.
        results.m_faceRect = clipRect(faceBoxFromEyes(eyeA, eyeB), image);
        context.m_faceCount = 1;
        results.m_eyeA = eyeA;
        results.m_eyeB = eyeB;
    } else {
        context.m_faceCount = detectAndSelectFace(source, results.m_faceRect);
    }
    if (context.m_faceCount < 1) return ANALYSE_NO_FACE;
    results.m_mouth = roundPoint(given.mouth);

    runChecks(source, context, eyesGiven);
    return ANALYSE_DONE;
}

}  // namespace vela
