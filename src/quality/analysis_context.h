// The working record of one quality analysis: the image, the face count and the result block
// that the checks fill. Made by the export operation and dropped when it returns.
#pragma once
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

namespace vela {

// Flag word A: eyes.
enum : uint32_t {
    FA_EYE_SIDE_MIRRORED = 0x1,  // gaze turned to the image's right
    FA_EYE_SIDE_TRAINED = 0x2,   // gaze turned to the image's left
    FA_EYE_STATE_A2 = 0x4,       // one eye closed, or both half closed
    FA_EYE_STATE_A0 = 0x8,       // both eyes closed
    FA_EYE_STATE_B0 = 0x10,      // eyes not visible
    FA_EYE_STATE_B2 = 0x20,      // eyes too dark to see the iris
    FA_RED_PUPIL = 0x40,
    FA_EYES_UNRELIABLE = 0x80,   // eye positions not to be trusted (low confidence, hidden eyes)
};

// Flag word B: mouth.
enum : uint32_t {
    FB_MOUTH_STATE_NOT_FIRST = 0x1,  // mouth not neutral
    FB_MOUTH_STATE_SECOND = 0x2,     // smiling
    FB_MOUTH_PATCH_FLAGGED = 0x4,    // mouth open
};

// Flag word C: the face and the photograph.
enum : uint32_t {
    FC_SKIN_COLOUR_BAD = 0x1,
    FC_POSE_NOT_FRONTAL = 0x2,
    FC_GLASSES = 0x20,
    FC_GLASSES_HEAVY = 0x40,
    FC_FEATURE_NOT_FOUND = 0x100,
    FC_DETAIL_CLASS_A = 0x200,
    FC_EXPOSURE_RANGE = 0x800,
    FC_BACKGROUND = 0x1000,
    FC_POSE_YAW_B = 0x4000,
    FC_POSE_YAW_A = 0x8000,
    FC_POSE_PITCH_A = 0x10000,
    FC_POSE_PITCH_B = 0x20000,
};

// Every field is zero when the checks start; checks only set flag bits, never clear them.
struct AnalysisResults {
    cv::Point m_eyeA;             // first eye centre, image pixels
    cv::Point m_eyeB;             // second eye centre
    uint32_t m_flagsA = 0;        // FA_ bits
    float m_eyeDistance = 0;      // pixels between the eyes
    float m_eyeConfidence = 0;    // the smaller of the two eye confidences
    float m_eyeAConfidence = 0;
    float m_eyeBConfidence = 0;
    cv::Point m_mouth;            // mouth centre
    uint32_t m_flagsB = 0;        // FB_ bits
    float m_mouthScore = 0;       // 0..1
    cv::Rect m_faceRect;          // face box, image pixels
    cv::Point m_midFacePoint;
    float m_rollAngle = 0;        // roll of the eye line, degrees
    int32_t m_greyLevelCount = 0; // distinct grey levels in the face
    float m_contrastOffset = 0;   // suggested contrast stretch
    float m_contrastGain = 0;
    float m_cropOutsideRatio = 0; // share of the standard crop outside the image
    float m_faceTextureScore = 0; // 0..1
    float m_skinColourScore = 0;  // the skin-colour network's output (below 0: a finding)
    uint32_t m_flagsC = 0;        // FC_ bits
};

struct AnalysisContext {
    int32_t m_faceCount = 0;  // faces found; 1 when the caller gave both eyes
    std::string m_imageName;  // the image's path; empty for memory and matrix input
    cv::Mat m_image;          // the image under analysis, 8-bit three-channel
    AnalysisResults m_results;
};

}  // namespace vela
