/*
 * Sets head-pose bits of m_flagsC from three linear machines held in function-local statics. The
 * upper band is resampled to 64 x 32 for the side-turn machine, which is asked again on the mirror
 * image only when its first answer is 0. The central band is resampled to 32 x 64 and asked of
 * both pitch machines. poseFlags turns the answers into bits, and untested bands keep -1 so they
 * set nothing.
 */
#include "quality/head_pose.h"

#include "models/model_store.h"
#include "features/face_bands.h"

namespace vela {

namespace {

SharedSvm& sideTurnClassifier() {
    static SharedSvm machine("pose_side");
    return machine;
}
SharedSvm& pitchClassifierA() {
    static SharedSvm machine("pose_pitch_a");
    return machine;
}
SharedSvm& pitchClassifierB() {
    static SharedSvm machine("pose_pitch_b");
    return machine;
}

int answer(SharedSvm& classifier, const cv::Mat& features) {
    return int(classifier.machine().predict(features));
}

// A band without a single gradient (a flat image) shows no pose: its HOG is all zeros, and a
// linear classifier would answer it with nothing but its bias.
bool showsStructure(const cv::Mat& features) { return cv::countNonZero(features) > 0; }

}  // namespace

cv::Rect poseUpperBand(const cv::Rect& face) {
    // Example: face (100, 80, 200, 200) gives top int(27.2 + 80) = 107 and band (100, 107, 200,
    // 100); its central band is (150, 80, 100, 200).
    const int top = int(float(face.height) * 0.136f + float(face.y));
    return cv::Rect(face.x, top, face.width, face.height / 2);
}

cv::Rect poseCentralBand(const cv::Rect& face) {
    return cv::Rect(face.x + face.width / 4, face.y, face.width / 2, face.height);
}

cv::Mat poseFeatures(const cv::Mat& patch) { return hogRow(patchHogDescriptor(patch.size()), patch); }

uint32_t poseFlags(const PoseAnswers& answers) {
    uint32_t flags = 0;
    // Side 1 outranks the mirrored answer, so only one yaw bit is ever set.
    if (answers.side == 1)
        flags |= FC_POSE_YAW_A | FC_POSE_NOT_FRONTAL;
    else if (answers.side == 0 && answers.sideMirrored == 1)
        flags |= FC_POSE_YAW_B | FC_POSE_NOT_FRONTAL;
    // Pitch bits need both machines tested and disagreeing; if both say 1 or both say 0, no pitch
    // bit is set.
    if (answers.pitchA >= 0 && answers.pitchB >= 0 && answers.pitchA != answers.pitchB) {
        if (answers.pitchA == 1) flags |= FC_POSE_PITCH_A | FC_POSE_NOT_FRONTAL;
        if (answers.pitchB == 1) flags |= FC_POSE_PITCH_B | FC_POSE_NOT_FRONTAL;
    }
    return flags;
}

void loadPoseModels() {
    sideTurnClassifier().get();
    pitchClassifierA().get();
    pitchClassifierB().get();
}

void checkHeadPose(const ImageSource& source, AnalysisResults& results) {
    PoseAnswers answers;
    const cv::Mat upper = bandPatch(source, poseUpperBand(results.m_faceRect), kPoseUpperPatch);
    const cv::Mat upperFeatures = upper.empty() ? cv::Mat() : poseFeatures(upper);
    if (!upperFeatures.empty() && showsStructure(upperFeatures)) {
        answers.side = answer(sideTurnClassifier(), upperFeatures);
        // The mirror is tested only when the direct answer is 0, so a turn toward the other side
        // can still be caught.
        if (answers.side == 0) {
            cv::Mat mirrored;
            cv::flip(upper, mirrored, 1);
            answers.sideMirrored = answer(sideTurnClassifier(), poseFeatures(mirrored));
        }
    }
    const cv::Mat central = bandPatch(source, poseCentralBand(results.m_faceRect), kPoseCentralPatch);
    const cv::Mat features = central.empty() ? cv::Mat() : poseFeatures(central);
    if (!features.empty() && showsStructure(features)) {
        answers.pitchA = answer(pitchClassifierA(), features);
        answers.pitchB = answer(pitchClassifierB(), features);
    }
    results.m_flagsC |= poseFlags(answers);
}

}  // namespace vela
