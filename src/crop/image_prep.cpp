/*
 * Builds normalised face images. CImagePrep keeps the target eye positions. cropImage either
 * resizes a face box (no alignment) or warps the whole image so that the located or given eyes and
 * a third point land on those targets. prepare runs cropImage, converts to grey or BGR and cuts
 * the output area out of the margin-padded result. cropFromBox starts from a face box instead.
 * Throughout, eyeA holds the verifier's right eye and eyeB its left.
 */
#include "crop/image_prep.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "core/pyramid.h"
#include "crop/face_crop.h"
#include "detect/eye_location.h"
#include "detect/face_verification.h"
#include "detect/mouth_location.h"
#include "detect/face_geometry.h"

namespace vela {

namespace {

// The eyes and the mouth found inside a detected face box, as the analysis finds them.
FaceGeometry locateFacePoints(const ImageSource& source, const cv::Rect& faceBox) {
    FaceGeometry found;
    found.m_faceRect = faceBox;
    CEyeVerifier verifier;
    verifier.verify(source, found);
    float mouthScore = 0;
    locateMouth(mouthScore, source, found);
    return found;
}

// The mouth for given eyes L (smaller x) and R.
cv::Point2f mouthFromEyes(const ImageSource& source, const cv::Point2f& left, const cv::Point2f& right) {
    FaceGeometry given;
    // Filled in the same order verify writes, so locateMouth sees the same layout for given and
    // located eyes.
    given.m_eyeA = cv::Point(roundEven(right.x), roundEven(right.y));
    given.m_eyeB = cv::Point(roundEven(left.x), roundEven(left.y));
    float mouthScore = 0;
    locateMouth(mouthScore, source, given);
    return cv::Point2f(given.m_mouth);
}

cv::Size warpSize(const CImagePrep& prep) {
    // The warp covers the output plus m_margin on every side, and m_cropRect later cuts that
    // border off.
    return cv::Size(2 * prep.m_margin + prep.m_outSize.width, 2 * prep.m_margin + prep.m_outSize.height);
}

}  // namespace

CImagePrep::CImagePrep(int32_t margin, int32_t eyeSpacing, cv::Size outSize, int32_t eyeRow, int32_t alignment)
    : m_margin(margin), m_eyeSpacing(eyeSpacing), m_outSize(outSize), m_eyeRow(eyeRow), m_alignment(alignment) {
    update();
}

void CImagePrep::update() {
    m_cropRect = cv::Rect(m_margin, m_margin, m_outSize.width, m_outSize.height);
    if (m_alignment == ALIGN_NONE) return;
    const float margin = float(m_margin);
    // Centres the eye pair across the warped width, m_eyeRow below the output's top. For the
    // texture instance (margin 0, spacing 280, width 512, row 152) the eyes go to (116, 152) and
    // (396, 152), and the ALIGN_EYES third target to (116, 432).
    m_dstLeftEye = cv::Point2f((2 * margin + float(m_outSize.width) - float(m_eyeSpacing)) * 0.5f,
                               float(m_eyeRow) + margin);
    m_dstRightEye = cv::Point2f(m_dstLeftEye.x + float(m_eyeSpacing), m_dstLeftEye.y);
    if (m_alignment == ALIGN_EYES_MOUTH)
        m_dstThird = cv::Point2f((m_dstLeftEye.x + m_dstRightEye.x) * 0.5f, float(m_eyeSpacing) + m_dstLeftEye.y);
    else
        m_dstThird = sourceThirdPoint(m_dstLeftEye, m_dstRightEye, cv::Point2f(0, 0));
}

cv::Point2f sourceThirdPoint(const cv::Point2f& left, const cv::Point2f& right, const cv::Point2f& hint) {
    const cv::Point2f across(-(right.y - left.y), right.x - left.x);
    // With no hint the third point lies one eye distance at a right angle from L, downward when L
    // is left of R. This matches how update places the ALIGN_EYES target, so that warp is a
    // similarity.
    if (hint == cv::Point2f(0, 0)) return left + across;
    const cv::Point2f middle(float((double(left.x) + right.x) * 0.5), float((double(left.y) + right.y) * 0.5));
    const double length = std::sqrt(double(across.x) * across.x + double(across.y) * across.y);
    const cv::Point2f unit = across * (1.0f / float(length));
    // The hint's offset along the eye line is dropped. With L (0, 0), R (10, 0) and hint (7, 15)
    // the point is (5, 15). L and R must differ, or length is 0.
    return middle + ((hint - middle).dot(unit)) * unit;
}

cv::Mat CImagePrep::alignmentTransform(const cv::Point2f& left, const cv::Point2f& right,
                                       const cv::Point2f& hint) const {
    const cv::Point2f from[3] = {left, right, sourceThirdPoint(left, right, hint)};
    const cv::Point2f to[3] = {m_dstLeftEye, m_dstRightEye, m_dstThird};
    return cv::getAffineTransform(from, to);
}

void CImagePrep::cropImage(cv::Mat& out, const ImageSource& source, int32_t eyes, cv::Point& leftEye,
                           cv::Point& rightEye) const {
    VL_ASSERT(eyes != EYES_REQUIRED || m_alignment != ALIGN_NONE);
    // Released first so every early return below leaves out empty.
    out.release();
    if (source.image().empty()) return;
    FaceGeometry detection;
    if (eyes != EYES_GIVEN && !locateFace(source, detection)) return;  // no face: nothing to cut

    if (m_alignment == ALIGN_NONE) {
        cv::Rect box = eyes == EYES_GIVEN ? faceBoxFromEyes(rightEye, leftEye) : detection.m_faceRect;
        if (box.area() <= 0) return;
        if (m_margin > 0) {
            // The box grows by u and v and shifts by half of each. A 200-wide box with margin 16
            // and width 128 gives u = 25: the width becomes 225 and x moves 12 left (12.5 rounds
            // to even).
            const double u = double(box.width) * m_margin / m_outSize.width;
            const double v = double(box.height) * m_margin / m_outSize.height;
            box.width += roundEven(u);
            box.height += roundEven(v);
            box.x -= roundEven(u * 0.5);
            box.y -= roundEven(v * 0.5);
        }
        // Clipping shrinks the area of any box that reaches outside the image, so only a box
        // wholly inside goes on to be resized.
        if (clipRect(box, source.image()).area() != box.area()) return;
        cv::Size size = warpSize(*this);
        cropResized(source, box, out, size);
        return;
    }
    cv::Point2f left(leftEye), right(rightEye), hint(0, 0);
    if (eyes != EYES_GIVEN) {
        const FaceGeometry found = locateFacePoints(source, detection.m_faceRect);
        left = cv::Point2f(found.m_eyeB);
        right = cv::Point2f(found.m_eyeA);
        hint = cv::Point2f(found.m_mouth);
        // Reported before the swap below, in the order the verifier gave them.
        if (eyes == EYES_REQUIRED) {
            leftEye = found.m_eyeB;
            rightEye = found.m_eyeA;
        }
    }
    // The eye with the smaller x takes the left target whatever order the caller used;
    // otherwise the face would come out upside down.
    if (right.x < left.x) std::swap(left, right);
    // Eyes less than a pixel apart would give a degenerate triangle and a zero length in
    // sourceThirdPoint.
    if (cv::norm(right - left) < 1) return;
    if (m_alignment != ALIGN_EYES_MOUTH)
        hint = cv::Point2f(0, 0);
    else if (eyes == EYES_GIVEN)
        hint = mouthFromEyes(source, left, right);
    const cv::Mat transform = alignmentTransform(left, right, hint);
    // An empty region selects the whole image, so the transform is relative to the image origin.
    // Uncovered parts become black.
    warpFromSource(source, cv::Rect(), out, transform, warpSize(*this), cv::Scalar::all(0));
}

void CImagePrep::prepare(cv::Mat& out, const ImageSource& source, int32_t eyes, cv::Point& leftEye,
                         cv::Point& rightEye, bool colour) const {
    // With alignment on, eyes that are not given are always located and reported, so leftEye and
    // rightEye are written. Without alignment they are left alone.
    const int32_t mode = eyes == EYES_GIVEN ? EYES_GIVEN : m_alignment != ALIGN_NONE ? EYES_REQUIRED : EYES_DETECT;
    cv::Mat warped;
    cropImage(warped, source, mode, leftEye, rightEye);
    if (warped.empty()) {
        out.release();
        return;
    }
    cv::Mat converted = warped;
    if (!colour && warped.type() != CV_8UC1)
        cv::cvtColor(warped, converted, cv::COLOR_BGR2GRAY);
    else if (colour && warped.type() != CV_8UC3)
        cv::cvtColor(warped, converted, cv::COLOR_GRAY2BGR);
    // A view into the converted image that shares its pixels; the output area is not copied.
    out = converted(m_cropRect);
}

void CImagePrep::cropFromBox(cv::Mat& out, const ImageSource& source, const cv::Rect& faceBox) const {
    if (m_alignment != ALIGN_NONE) {
        out.release();
        if (source.image().empty()) return;
        CEyeVerifier verifier;
        verifier.locate(source, faceBox);
        // The verifier's image-space eyes then take the given-eyes path, with the mouth located
        // from them for ALIGN_EYES_MOUTH.
        cv::Point left = verifier.m_leftEye, right = verifier.m_rightEye;
        prepare(out, source, EYES_GIVEN, left, right, false);
        return;
    }
    cv::Rect box = faceBox;
    cv::Size size = warpSize(*this);
    cv::Mat resized;
    cropResized(source, box, resized, size);
    out = resized(m_cropRect);
}

const CImagePrep& textureImagePrep() {
    // Built on the first call and shared afterwards; C++ initialises a function-local static only
    // once, even across threads.
    static const CImagePrep instance(0, 280, cv::Size(512, 512), 152, ALIGN_EYES);
    return instance;
}

}  // namespace vela
