// The normalised face crop: an affine warp that puts the two eye centres (and a third point
// derived from them) at fixed positions of a fixed-size image. Recognition describes faces only
// in this form (128 x 128), and the texture check inspects a 512 x 512 version.
#pragma once
#include <cstdint>

#include <opencv2/core.hpp>

#include "core/image_input.h"

namespace vela {

enum ImageAlignment : int32_t { ALIGN_NONE = 0, ALIGN_EYES = 1, ALIGN_EYES_MOUTH = 2 };

// Where the eye centres of a crop come from.
enum EyeSource : int32_t {
    EYES_DETECT = 0,    // found by the detectors, not reported
    EYES_GIVEN = 1,     // the caller's
    EYES_REQUIRED = 2,  // found by the detectors and reported to the caller (needs alignment)
};

class CImagePrep {
public:
    // ensures: the settings stored and the targets derived (update).
    CImagePrep(int32_t margin, int32_t eyeSpacing, cv::Size outSize, int32_t eyeRow, int32_t alignment);

    // Derives m_cropRect and the three targets from the settings; run again after changing them.
    void update();

    // The main entry. eyes: one of EyeSource. leftEye, rightEye: read with EYES_GIVEN (in either
    // order: the eye with the smaller x gets the left target), written when the detectors found
    // them for a prepare that did not give them (alignment on).
    // ensures: out is the normalised image (8-bit grey, or BGR when colour) of m_outSize, or
    // empty when no face could be cut (empty image, no face found, eyes less than 1 pixel apart,
    // a face box outside the image without alignment).
    // Without given eyes and with alignment, the eyes (and for ALIGN_EYES_MOUTH the mouth) are
    // located inside the detected face box; with given eyes and ALIGN_EYES_MOUTH the mouth is
    // located from them.
    // raises: the face verifier's error when candidates need scoring and no verifier is built in.
    void prepare(cv::Mat& out, const ImageSource& source, int32_t eyes, cv::Point& leftEye, cv::Point& rightEye,
                 bool colour) const;

    // The warp step behind prepare: out is (2 m_margin + width) x (2 m_margin + height) of the
    // source's type, or empty.
    // raises: "eyes != EYES_REQUIRED || m_alignment != ALIGN_NONE" (-215).
    void cropImage(cv::Mat& out, const ImageSource& source, int32_t eyes, cv::Point& leftEye,
                   cv::Point& rightEye) const;

    // Normalised grey crop of the face inside faceBox (image pixels).
    // requires: without alignment, faceBox inside the image (else the OpenCV region error).
    // With alignment the eyes are located inside the box and the crop is cut as for given eyes.
    void cropFromBox(cv::Mat& out, const ImageSource& source, const cv::Rect& faceBox) const;

    // The warp for eyes L (smaller x) and R and an optional hint H ((0, 0): none): sends L, R and
    // the third source point to m_dstLeftEye, m_dstRightEye, m_dstThird. 2 x 3 double.
    // requires: alignment on, L and R at least 1 pixel apart.
    cv::Mat alignmentTransform(const cv::Point2f& left, const cv::Point2f& right, const cv::Point2f& hint) const;

    int32_t m_margin;          // border around the output area during the warp, output pixels
    int32_t m_eyeSpacing;      // distance between the target eye centres, output pixels
    cv::Size m_outSize;        // size of the normalised image
    int32_t m_eyeRow;          // row of the target eye centres from the top of the output area
    cv::Point2f m_dstLeftEye;  // target of the eye with the smaller x
    cv::Point2f m_dstRightEye;
    cv::Point2f m_dstThird;    // target of the third alignment point
    cv::Rect m_cropRect;       // output area inside the warped image
    int32_t m_alignment;       // ImageAlignment
};

// The third point of the source triangle for eyes L (smaller x) and R: one eye distance straight
// below L across the eye line when hint is (0, 0) (the warp is then a similarity), otherwise
// the hint projected onto the perpendicular through the eye midpoint.
cv::Point2f sourceThirdPoint(const cv::Point2f& left, const cv::Point2f& right, const cv::Point2f& hint);

// The process-wide 512 x 512 instance of the texture check (eye spacing 280, eye row 152).
const CImagePrep& textureImagePrep();

}  // namespace vela
