// The quality analysis: finds the face (or takes the caller's eyes), runs the checks in their
// fixed order on one image source and result block.
#pragma once
#include <opencv2/core.hpp>

#include "core/image_input.h"
#include "crop/face_crop.h"
#include "quality/analysis_context.h"

namespace vela {

// The caller-side face points; (0, 0) means "not given". transform, when not empty, maps the
// analysed image's coordinates to those in which the points were given.
struct FacePointHints {
    cv::Point eyeB;
    cv::Point eyeA;
    cv::Point mouth;
    cv::Point midFace;
    cv::Mat transform;  // 2 x 3 double, may be empty
};

// Given eyes closer than this are refused: every check scales the face by the eye distance.
constexpr double kMinGivenEyeDistance = 8;

// Internal outcomes of analyse.
enum AnalyseCode {
    ANALYSE_DONE = 0,
    ANALYSE_EMPTY_IMAGE = 1,
    ANALYSE_NO_FACE = 2,
    ANALYSE_EYES_TOO_CLOSE = 3,
};

// ensures: with hints, their four points as floats, mapped back into the analysed image
// through the inverse of a non-empty transform (the mid-face point only when given);
// without hints, the eyes, mouth and mid-face point of the context's result block.
void readFacePoints(const AnalysisContext& context, const FacePointHints* hints, FacePoints& out);

// requires: nothing.
// ensures: ANALYSE_EMPTY_IMAGE for an empty image (the source is released); otherwise
// m_image, m_imageName and a cleared result block, then the face box from the given eyes (both
// points non-zero; face count 1, no detection) or from face detection; ANALYSE_NO_FACE when no
// face was found, ANALYSE_EYES_TOO_CLOSE when the given eyes are closer than 8 pixels;
// otherwise every check runs in order and ANALYSE_DONE is returned.
// raises: the models' and checks' assertion errors.
int analyse(ImageSource& source, AnalysisContext& context, const FacePointHints* points);

}  // namespace vela
