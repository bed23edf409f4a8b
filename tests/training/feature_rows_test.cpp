// The rows `vela_features` writes for the trainers are what the learned checks decide on: the
// embedded models answer a tool row exactly as the check answers the same photograph.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "learned_checks.h"
#include "models/embedded.h"
#include "models/model_store.h"
#include "models/nn_main.h"
#include "quality/eye_appearance.h"
#include "quality/face_texture.h"
#include "quality/glasses.h"
#include "quality/head_pose.h"
#include "quality/mouth_patch.h"
#include "support/test_support.h"

namespace vela {
namespace {

using vela_tools::RowPoints;

// The row starts as NaN so any column learnedCheckRow leaves unwritten stays NaN rather than a
// plausible zero.
cv::Mat toolRow(const std::string& command, const ImageSource& source, const RowPoints& points) {
    cv::Mat row(1, vela_tools::learnedRowSize(command), CV_32F,
                cv::Scalar::all(std::numeric_limits<float>::quiet_NaN()));
    vela_tools::learnedCheckRow(command, source, points, row);
    return row;
}

// The machine's predicted label, truncated to int.
int answer(const cv::Ptr<cv::ml::SVM>& machine, const cv::Mat& part) { return int(machine->predict(part)); }

// Builds a fresh network from the named embedded text on every call, then maps its output through
// textureUnitScore.
float networkScore(const char* name, const cv::Mat& part) {
    NN_Main network;
    loadNetworkFromText(network, embeddedModel(name));
    return textureUnitScore(network.predictOne(part));
}

// A photograph where there is one, and a random texture, each with an upright and a tilted eye
// pair and a face box that reaches over the image's border.
std::vector<std::pair<cv::Mat, RowPoints>> scenes() {
    // The fixed seed makes the noise image the same on every run.
    cv::Mat noise(400, 400, CV_8UC3);
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 256);
    std::vector<cv::Mat> images = {noise};
    const cv::Mat portrait = vela_test::astronautPortrait();
    if (!portrait.empty()) images.push_back(portrait);
    // The second face box starts at x = -40, past the left border, and its eyes lie at different
    // heights (310 and 290), so that pair is tilted.
    const RowPoints points[] = {
        {{120, 60, 200, 200}, {258, 148}, {182, 150}, {220, 230}},
        {{-40, 250, 220, 220}, {150, 310}, {70, 290}, {95, 370}},
    };
    std::vector<std::pair<cv::Mat, RowPoints>> out;
    for (const cv::Mat& image : images)
        for (const RowPoints& p : points) out.emplace_back(image, p);
    return out;
}

TEST(FeatureRows, ModelsAnswerToolRowsAsTheChecksAnswerThePhotograph) {
    // The checks use the process-wide models loaded here; the test answers the tool rows with its
    // own machines parsed from the same embedded text.
    loadPoseModels();
    loadGlassesModel();
    loadTextureNetworks();
    const auto side = svmFromText(embeddedModel("pose_side"));
    const auto pitchA = svmFromText(embeddedModel("pose_pitch_a"));
    const auto pitchB = svmFromText(embeddedModel("pose_pitch_b"));
    const auto glasses = svmFromText(embeddedModel("glasses_svm"));
    const auto hidden = svmFromText(embeddedModel("glasses_hidden_eyes"));
    const auto eyeSide = svmFromText(embeddedModel("eye_side"));
    const auto stateA = svmFromText(embeddedModel("eye_state_a"));
    const auto stateB = svmFromText(embeddedModel("eye_state_b"));
    const auto red = svmFromText(embeddedModel("eye_red_pupil"));
    const auto mouth = svmFromText(embeddedModel("mouth_patch"));

    for (const auto& [image, p] : scenes()) {
        SCOPED_TRACE(testing::Message() << image.size() << " face " << p.face << " eyes " << p.eyeA << p.eyeB);
        const ImageSource source(image);
        AnalysisResults results;
        results.m_faceRect = p.face;
        results.m_eyeA = p.eyeA;
        results.m_eyeB = p.eyeB;
        results.m_mouth = p.mouth;

        const cv::Mat pose = toolRow("pose", source, p);
        PoseAnswers poseAnswers;
        // The pose row holds three 756-column blocks: 0 to 755 for the side machine, 756 to 1511
        // for the mirrored side, asked only when the first answer is 0, and 1512 to 2267 shared by
        // both pitch machines.
        poseAnswers.side = answer(side, pose.colRange(0, 756));
        if (poseAnswers.side == 0) poseAnswers.sideMirrored = answer(side, pose.colRange(756, 1512));
        poseAnswers.pitchA = answer(pitchA, pose.colRange(1512, 2268));
        poseAnswers.pitchB = answer(pitchB, pose.colRange(1512, 2268));
        checkHeadPose(source, results);
        EXPECT_EQ(results.m_flagsC, poseFlags(poseAnswers));

        const cv::Mat glassesRow = toolRow("glasses", source, p);
        // The first kGlassesRowValues columns go through the PCA projection before the SVM;
        // classes 1 and 2 become 3 when the hidden-eyes decision on the remaining columns is
        // negative.
        int glassesClass = answer(glasses, glassesPca().project(glassesRow.colRange(0, kGlassesRowValues)));
        if ((glassesClass == 1 || glassesClass == 2) &&
            svmDecision(*hidden, glassesRow.colRange(kGlassesRowValues, glassesRow.cols)) < 0)
            glassesClass = 3;
        GlassesClass verdict;
        classifyGlasses(verdict, source, results);
        EXPECT_EQ(verdict.m_class, glassesClass);

        const cv::Mat texture = toolRow("texture", source, p);
        // The row has the multiscale columns first and the spatial ones after; the larger score is
        // kept and compared with exact equality, so the tool row must give the check's floats bit
        // for bit.
        const float score = std::max(networkScore("texture_spatial", texture.colRange(kTextureMultiScaleValues, texture.cols)),
                                     networkScore("texture_multiscale", texture.colRange(0, kTextureMultiScaleValues)));
        checkFaceTexture(source, results);
        EXPECT_EQ(results.m_faceTextureScore, score);

        const cv::Mat eyes = toolRow("eyes", source, p);
        // The first block feeds both state machines and the side machine, the next block of equal
        // size feeds the side machine again, and the remaining columns feed the red-pupil
        // decision.
        const cv::Mat face = eyes.colRange(0, kEyePairHogValues);
        const uint32_t eyeFlags = eyeAppearanceFlags(
            answer(stateA, face), answer(eyeSide, face), answer(eyeSide, eyes.colRange(kEyePairHogValues, 2 * kEyePairHogValues)),
            answer(stateB, face), svmDecision(*red, eyes.colRange(2 * kEyePairHogValues, eyes.cols)));
        // Cleared so the comparison sees only the bits the eye checker sets.
        results.m_flagsA = 0;
        CEyePairChecker().check(source, results);
        EXPECT_EQ(results.m_flagsA, eyeFlags);

        // Only the mouth-patch bit of m_flagsB is compared, so other bits set by earlier checks do
        // not matter.
        const bool mouthOpen = answer(mouth, toolRow("mouth", source, p)) == 1;
        CMouthPatchChecker().check(source, results);
        EXPECT_EQ((results.m_flagsB & FB_MOUTH_PATCH_FLAGGED) != 0, mouthOpen);
    }
}

}  // namespace
}  // namespace vela
