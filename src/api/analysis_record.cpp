/*
 * Translates between the analysis and the C record. runImageAnalysis reads the caller's eye hints
 * out of the same record it later fills, runs analyse on the source, and on success hands out
 * optional details before writeResult overwrites the record. Every other analysis outcome becomes
 * a status code, and refusals carry a reason through refuse(). writeResult unpacks three flag
 * words into single-bit fields and zeroes any dependent bit whose governing flag is clear.
 */
#include "api/analysis_record.h"

#include "api/boundary.h"
#include "api/output_images.h"
#include "crop/face_crop.h"
#include "quality/analysis.h"

namespace vela {

void writeResult(const AnalysisContext& context, ImageAnalysisResult& out) {
    const AnalysisResults& r = context.m_results;
    const uint32_t a = r.m_flagsA, b = r.m_flagsB, c = r.m_flagsC;
    // Turns any set bit of the mask into exactly 1, so each record field holds 0 or 1.
    const auto bit = [](uint32_t word, uint32_t flag) -> uint8_t { return (word & flag) ? 1 : 0; };
    // The yaw and pitch bits are reported only for a non-frontal pose, so a frontal record has all
    // four cleared.
    const bool notFrontal = c & FC_POSE_NOT_FRONTAL;

    out.backgroundBad = bit(c, FC_BACKGROUND);
    out.exposureRangeBad = bit(c, FC_EXPOSURE_RANGE);
    out.detailClassA = bit(c, FC_DETAIL_CLASS_A);
    out.cropOutsideRatio = r.m_cropOutsideRatio;
    out.textureScore = r.m_faceTextureScore;
    out.skinColourOk = !bit(c, FC_SKIN_COLOUR_BAD);
    out.poseFrontal = !notFrontal;
    out.poseYawA = notFrontal && bit(c, FC_POSE_YAW_A);
    out.poseYawB = notFrontal && bit(c, FC_POSE_YAW_B);
    out.posePitchA = notFrontal && bit(c, FC_POSE_PITCH_A);
    out.posePitchB = notFrontal && bit(c, FC_POSE_PITCH_B);
    out.glasses = bit(c, FC_GLASSES);
    out.glassesHeavy = bit(c, FC_GLASSES) && bit(c, FC_GLASSES_HEAVY);
    // These three fields take fixed values whatever the analysis found.
    out.reserved14 = 1;
    out.reserved15 = 0;
    out.reserved16 = 0;
    out.featureNotFound = bit(c, FC_FEATURE_NOT_FOUND);
    out.eyeStateA0 = bit(a, FA_EYE_STATE_A0);
    // A2 is reported only when A0 is clear, so the two fields are never both 1. The same pattern
    // holds for the mirrored side, B2, and the mouth's second state below.
    out.eyeStateA2 = bit(a, FA_EYE_STATE_A2) && !bit(a, FA_EYE_STATE_A0);
    out.eyeSideTrained = bit(a, FA_EYE_SIDE_TRAINED);
    out.eyeSideMirrored = bit(a, FA_EYE_SIDE_MIRRORED) && !bit(a, FA_EYE_SIDE_TRAINED);
    out.eyeStateB2 = bit(a, FA_EYE_STATE_B2) && !bit(a, FA_EYE_STATE_B0);
    out.eyeStateB0 = bit(a, FA_EYE_STATE_B0);
    out.redPupil = bit(a, FA_RED_PUPIL);
    out.mouthPatchFlagged = bit(b, FB_MOUTH_PATCH_FLAGGED);
    out.mouthStateNotFirst = bit(b, FB_MOUTH_STATE_NOT_FIRST);
    out.mouthStateSecond = bit(b, FB_MOUTH_STATE_NOT_FIRST) && bit(b, FB_MOUTH_STATE_SECOND);

    // The points are written together, and only when the first eye is known.
    const bool pointsKnown = r.m_eyeA != cv::Point(0, 0);
    out.eyeAX = pointsKnown ? r.m_eyeA.x : 0;
    out.eyeAY = pointsKnown ? r.m_eyeA.y : 0;
    out.eyeBX = pointsKnown ? r.m_eyeB.x : 0;
    out.eyeBY = pointsKnown ? r.m_eyeB.y : 0;
    out.mouthX = pointsKnown ? r.m_mouth.x : 0;
    out.mouthY = pointsKnown ? r.m_mouth.y : 0;
    out.contrastOffset = r.m_contrastOffset;
    out.contrastGain = r.m_contrastGain;
    // A negative count from the context is written as 0.
    out.faceCount = context.m_faceCount > 0 ? context.m_faceCount : 0;
}

bool readGivenEyes(const ImageAnalysisResult& record, int options, FacePointHints& hints) {
    // Any non-zero low byte skips the eyes entirely: hints keep their defaults and the check
    // passes.
    if ((options & 0xFF) != 0) return true;
    hints.eyeB = cv::Point(record.eyeBX, record.eyeBY);
    hints.eyeA = cv::Point(record.eyeAX, record.eyeAY);
    // Eyes that would be used must lie where a photograph can be.
    const bool used = hints.eyeA != cv::Point() && hints.eyeB != cv::Point();
    // Example: eyeA (0, 0) with eyeB far outside the range still passes, because the pair counts
    // as not given.
    return !used || (withinGivenRange(hints.eyeA) && withinGivenRange(hints.eyeB));
}

bool handOutDetails(const cv::Rect& face, cv::Point midFace, const cv::Mat& backgroundMask, AnalysisDetails& details) {
    // Built in a local copy, so details stay untouched when the mask allocation fails.
    AnalysisDetails found{};
    found.faceX = face.x, found.faceY = face.y;
    found.faceWidth = face.width, found.faceHeight = face.height;
    found.midFaceX = midFace.x, found.midFaceY = midFace.y;
    if (!backgroundMask.empty()) {
        found.backgroundMask = makeOutputImage(backgroundMask);
        if (!found.backgroundMask) return false;
    }
    details = found;
    return true;
}

int32_t runImageAnalysis(ImageSource& source, ImageAnalysisResult& result, int options, AnalysisDetails* details) {
    AnalysisContext context;
    // The background mask is kept only when details are requested, because only handOutDetails
    // reads it.
    context.m_keepBackgroundMask = details != nullptr;
    FacePointHints hints;
    // The eyes must be read here, before analysis, because writeResult later overwrites the same
    // record.
    if (!readGivenEyes(result, options, hints)) {
        refuse("given eyes beyond +-2^24 pixels");
        return VELA_ERROR;
    }
    switch (analyse(source, context, &hints)) {
        case ANALYSE_DONE: {
            const AnalysisResults& r = context.m_results;
            // Details are handed out before writeResult, so a failed mask allocation returns -1
            // with the record still unwritten.
            if (details && !handOutDetails(r.m_faceRect, r.m_midFacePoint, context.m_backgroundMask, *details))
                return VELA_ERROR;
            writeResult(context, result);
            return VELA_OK;
        }
        case ANALYSE_NO_FACE:
            return VELA_NO_FACE;
        case ANALYSE_EYES_TOO_CLOSE:
            refuse("given eyes less than 8 pixels apart");
            return VELA_ERROR;
        // Any other outcome is reported as an image failure, and the message differs for a file
        // path and for a decoded image.
        default:
            refuse(source.path().empty() ? "empty or undecodable image"
                                         : "unreadable, undecodable or empty image file");
            return VELA_ERROR;
    }
}

}  // namespace vela
