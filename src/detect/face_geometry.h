// Where the face is: what the detectors find (face box, eyes, mouth, mid-face point), how sure
// they are, and the flag words in which they mark what they could not find reliably. The
// detectors fill one, the crop takes one, and the analysis holds one under its findings.
#pragma once
#include <cstdint>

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

// Every field is zero until a detector fills it; flag bits are only ever set, never cleared.
// The detectors set only their reliability bits: FA_EYES_UNRELIABLE and FC_FEATURE_NOT_FOUND
// (eyes, mouth), FC_POSE_NOT_FRONTAL (eye line roll) and the mouth state FB_MOUTH_STATE_*;
// the checks of the analysis set the others in the same words.
struct FaceGeometry {
    cv::Rect m_faceRect;          // face box, image pixels
    cv::Point m_eyeA;             // first eye centre, image pixels (located: the image's right)
    cv::Point m_eyeB;             // second eye centre
    float m_eyeDistance = 0;      // pixels between the eyes
    float m_eyeConfidence = 0;    // the smaller of the two eye confidences
    float m_eyeAConfidence = 0;
    float m_eyeBConfidence = 0;
    cv::Point m_mouth;            // mouth centre
    float m_mouthScore = 0;       // 0..1
    cv::Point m_midFacePoint;
    float m_rollAngle = 0;        // roll of the eye line, degrees
    uint32_t m_flagsA = 0;        // FA_ bits
    uint32_t m_flagsB = 0;        // FB_ bits
    uint32_t m_flagsC = 0;        // FC_ bits
};

}  // namespace vela
