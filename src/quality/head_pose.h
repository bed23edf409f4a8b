// Head pose: three linear classifiers on HOG descriptors of two bands of the face box decide
// whether the head is turned to either side (upper band, and its mirror image) or tilted up or
// down (central band). Any finding also sets FC_POSE_NOT_FRONTAL.
#pragma once
#include <opencv2/core.hpp>

#include "core/image_input.h"
#include "quality/analysis_context.h"

namespace vela {

// The patch sizes (width x height) the bands are resampled to.
inline const cv::Size kPoseUpperPatch(64, 32);
inline const cv::Size kPoseCentralPatch(32, 64);

// The upper band of a face box (x, y, w, h): (x, trunc(h * 0.136f + y), w, h / 2). Not clipped.
cv::Rect poseUpperBand(const cv::Rect& face);
// The central band: (x + w / 4, y, w / 2, h). Not clipped.
cv::Rect poseCentralBand(const cv::Rect& face);

// requires: an 8-bit patch of 64 x 32 (upper band, mirrored or not) or 32 x 64 (central band).
// ensures: the 756 HOG values of the patch as a 1 x 756 float row.
cv::Mat poseFeatures(const cv::Mat& patch);

// The three classifiers' answers for one face; -1 where a band was not tested.
struct PoseAnswers {
    int side = -1;          // side-turn classifier on the upper band
    int sideMirrored = -1;  // the same on the mirrored band (tested only when side is 0)
    int pitchA = -1;        // vertical-band classifier A: chin raised
    int pitchB = -1;        // vertical-band classifier B: chin lowered
};

// ensures: the FC_ bits the answers make: side 1 -> YAW_A, else mirrored 1 -> YAW_B; A and B
// disagreeing -> PITCH_A (A says 1) or PITCH_B (B says 1); each with FC_POSE_NOT_FRONTAL.
uint32_t poseFlags(const PoseAnswers& answers);

// ensures: the three pose classifiers are loaded (once per process).
void loadPoseModels();

// reads: m_faceRect. writes: FC_POSE_* bits of m_flagsC.
// requires: loadPoseModels has run (it is run here otherwise).
// ensures: sets the pose bits of m_flagsC for m_faceRect; a band that reaches outside the image
// is clipped; a band with nothing inside the image, or without any gradient (a flat image),
// tests nothing. Never clears a bit.
void checkHeadPose(const ImageSource& source, AnalysisResults& results);

}  // namespace vela
