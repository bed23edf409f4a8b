// The embedded models of the learned checks have the kinds, shapes, labels and activations the
// checks are built for.
#include <gtest/gtest.h>

#include "models/embedded.h"
#include "models/model_store.h"
#include "models/nn_main.h"
#include "quality/eye_appearance.h"
#include "quality/glasses.h"
#include "quality/head_pose.h"
#include "quality/mouth_patch.h"

namespace vela {
namespace {

TEST(LearnedModels, MachinesHaveTheirShapes) {
    struct Case {
        const char* name;
        int type, kernel, vars, classes;
    };
    const Case cases[] = {
        {"pose_side", cv::ml::SVM::C_SVC, cv::ml::SVM::LINEAR, 756, 2},
        {"pose_pitch_a", cv::ml::SVM::C_SVC, cv::ml::SVM::LINEAR, 756, 2},
        {"pose_pitch_b", cv::ml::SVM::C_SVC, cv::ml::SVM::LINEAR, 756, 2},
        {"glasses_svm", cv::ml::SVM::C_SVC, cv::ml::SVM::RBF, 32, 4},
        {"glasses_hidden_eyes", cv::ml::SVM::C_SVC, cv::ml::SVM::LINEAR, 816, 2},
        {"eye_side", cv::ml::SVM::NU_SVC, cv::ml::SVM::LINEAR, 1512, 2},
        {"eye_state_a", cv::ml::SVM::NU_SVC, cv::ml::SVM::LINEAR, 1512, 3},
        {"eye_state_b", cv::ml::SVM::NU_SVC, cv::ml::SVM::LINEAR, 1512, 3},
        {"eye_red_pupil", cv::ml::SVM::C_SVC, cv::ml::SVM::LINEAR, 1024, 2},
        {"mouth_patch", cv::ml::SVM::C_SVC, cv::ml::SVM::LINEAR, 756, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing model is recorded as a failure but the loop goes on, so one absent name does
        // not hide the shape checks of the others.
        if (!hasEmbeddedModel(c.name)) {
            ADD_FAILURE() << "not embedded";
            continue;
        }
        const cv::Ptr<cv::ml::SVM> machine = svmFromText(embeddedModel(c.name));
        EXPECT_EQ(machine->getType(), c.type);
        EXPECT_EQ(machine->getKernelType(), c.kernel);
        EXPECT_EQ(machine->getVarCount(), c.vars);
        // The labels are 0 .. classes - 1: a row of zeros is answered with one of them.
        const float answer = machine->predict(cv::Mat::zeros(1, c.vars, CV_32F));
        // Whatever the machine answers for a row of zeros must lie in 0 .. classes - 1, e.g. 0 ..
        // 3 for the four glasses classes.
        EXPECT_GE(answer, 0.0f);
        EXPECT_LE(answer, float(c.classes - 1));
        const cv::Mat support = machine->getSupportVectors();
        // OpenCV compresses a linear machine's support vectors into one weight vector per
        // one-against-one decision, so k classes leave k(k - 1) / 2 rows: 1 for two classes, 3 for
        // three; an RBF machine keeps its real vectors, whose count is not fixed.
        if (c.kernel == cv::ml::SVM::LINEAR) {
            EXPECT_EQ(support.rows, c.classes * (c.classes - 1) / 2);
        }
    }
}

TEST(LearnedModels, NetworksHaveTheirLayersAndActivations) {
    struct Case {
        const char* name;
        std::vector<int> sizes;
    };
    // The input widths follow the texture rows: ten spatial cells of 59 bins give 590, four
    // multi-scale levels of 59 give 236; the last layer is one score.
    const Case cases[] = {{"texture_spatial", {590, 4, 1}}, {"texture_multiscale", {236, 10, 10, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(hasEmbeddedModel(c.name));
        NN_Main network;
        loadNetworkFromText(network, embeddedModel(c.name));
        EXPECT_EQ(network.layerSizes(), c.sizes);
        // The tanh output lies in -1 .. 1, which textureUnitScore maps onto 0 .. 1.
        EXPECT_EQ(network.m_hidden_act, NN_RELU2);
        EXPECT_EQ(network.m_output_act, NN_TANH);
    }
}

TEST(LearnedModels, GlassesProjectionMapsTheRowToThirtyTwoValues) {
    const cv::PCA& pca = glassesPca();
    EXPECT_EQ(pca.mean.size(), cv::Size(kGlassesRowValues, 1));
    // One eigenvector row per kept component: the 816-wide row is reduced to kGlassesPcaComponents
    // values.
    EXPECT_EQ(pca.eigenvectors.size(), cv::Size(kGlassesRowValues, kGlassesPcaComponents));
    EXPECT_EQ(pca.eigenvalues.total(), size_t(kGlassesPcaComponents));
    // The mean row projects to zero.
    const cv::Mat projected = pca.project(pca.mean);
    ASSERT_EQ(projected.size(), cv::Size(kGlassesPcaComponents, 1));
    EXPECT_LT(cv::norm(projected, cv::NORM_INF), 1e-3);
}

TEST(LearnedModels, HeadPoseKeepsRunningAtTheBorderAndSeesNoPoseInAFlatImage) {
    // The pose machines are loaded before checkHeadPose runs.
    loadPoseModels();
    const cv::Mat flat(400, 400, CV_8UC3, cv::Scalar::all(128));
    cv::Mat textured(400, 400, CV_8UC3);
    cv::randu(textured, 0, 256);
    // A centred box, one reaching past the top-left corner, one past the bottom-right and one
    // wholly outside the 400 x 400 image.
    const cv::Rect boxes[] = {{100, 100, 200, 200}, {-150, -120, 300, 300}, {250, 300, 300, 300}, {500, 500, 100, 100}};
    for (const cv::Rect& box : boxes) {
        AnalysisResults results;
        results.m_faceRect = box;
        checkHeadPose(ImageSource(flat), results);
        // On flat grey no pose is seen; for the box wholly outside every band is empty, the
        // answers stay -1 and poseFlags gives 0.
        EXPECT_EQ(results.m_flagsC, 0u) << box;
        // Bands reaching outside a textured image are clipped and tested, without an error.
        AnalysisResults clipped;
        clipped.m_faceRect = box;
        // Random texture gives no fixed answers, so only running without an exception is checked
        // here.
        EXPECT_NO_THROW(checkHeadPose(ImageSource(textured), clipped)) << box;
    }
}

TEST(LearnedModels, EyeAndMouthChecksWithoutTheirPointsSetNothingAndClearNothing) {
    cv::Mat textured(300, 300, CV_8UC3);
    cv::randu(textured, 0, 256);
    const ImageSource source(textured);
    struct Case {
        cv::Point eyeA, eyeB;
    };
    // No eyes at all (nothing located) and the same point twice: no eye line, so the
    // eye-appearance check is skipped.
    const Case cases[] = {{{0, 0}, {0, 0}}, {{150, 120}, {150, 120}}};
    for (const Case& c : cases) {
        AnalysisResults results;
        results.m_eyeA = c.eyeA;
        results.m_eyeB = c.eyeB;
        // The flag is set beforehand so a skipped check can be seen to leave earlier bits
        // untouched.
        results.m_flagsA = FA_EYES_UNRELIABLE;
        CEyePairChecker().check(source, results);
        EXPECT_EQ(results.m_flagsA, uint32_t(FA_EYES_UNRELIABLE)) << c.eyeA << " " << c.eyeB;
    }
    // Eyes given, no mouth located: the mouth patch check cuts nothing and sets nothing.
    AnalysisResults results;
    results.m_eyeA = cv::Point(200, 120);
    results.m_eyeB = cv::Point(100, 120);
    // A preset bit shows that a check which cuts no patch clears nothing; m_mouth stays at (0, 0),
    // which counts as not located.
    results.m_flagsB = 0x1;
    CMouthPatchChecker().check(source, results);
    EXPECT_EQ(results.m_flagsB, 0x1u);
}

}  // namespace
}  // namespace vela
