/*
 * Tests how scored candidates become one face: the verifier score of a rectangle, the choice among
 * scored candidates, and detectAndSelectFace and locateFace built on both. makeVerifier installs a
 * one-layer network whose score is a tanh of a dot product, so expected scores can be computed
 * here, and loadCascadeOnly gives cascade A without a verifier.
 */
#include <cmath>

#include "detect/detect_fixtures.h"
#include "detect/face_verification.h"
#include "support/test_support.h"

using namespace vela;
using detect_test::astronautScaled;
using detect_test::coversAstronautFace;

namespace {

// A verifier of the right shape whose score is tanh(weights . descriptor + bias).
void makeVerifier(NN_Main& network, const cv::Mat& weights, float bias) {
    // Layer sizes {descriptor size, 1} give one weight row of kFaceDescriptorSize values and one
    // bias, so the weights passed in must have that shape.
    network.create((cv::Mat_<int>(1, 2) << kFaceDescriptorSize, 1), 0);
    network.m_output_act = NN_TANH;
    network.m_hidden_act = NN_TANH;
    weights.copyTo(network.m_weights[0]);
    network.m_bias[0].at<float>(0, 0) = bias;
}

// Cascade A loaded, the verifier left empty whatever the build embedded.
void loadCascadeOnly(FaceDetectionModels& models) {
    // Loads cascade A from the embedded text model, leaving every other member as constructed.
    const EmbeddedModel& text = embeddedModel("haarcascade_frontalface_alt");
    ASSERT_TRUE(models.cascadeA.loadFromText(reinterpret_cast<const char*>(text.data), text.size));
}

}  // namespace

// selectFace returns how many candidates survive and writes the best-scoring survivor to box,
// leaving box unchanged when none survives. A candidate goes when it overlaps a stronger one by
// more than 80 % of the smaller area, the earlier going on a tie; negative scores drop out at
// once, exactly 0 stays.
TEST(SelectFace, OverlapsAreResolvedInFavourOfTheHigherScore) {
    const cv::Rect big(0, 0, 100, 100), inside(10, 10, 80, 80), far(300, 0, 100, 100);
    const cv::Rect untouched(7, 7, 7, 7);
    struct Case {
        const char* what;
        std::vector<cv::Rect> rects;
        std::vector<float> scores;
        int count;
        cv::Rect box;
    };
    const Case cases[] = {
        {"0.4 and 0.7 overlapping: the 0.4 one goes", {big, inside}, {0.4f, 0.7f}, 1, inside},
        {"the same the other way round", {inside, big}, {0.7f, 0.4f}, 1, inside},
        {"equal scores: the earlier one goes", {big, inside}, {0.5f, 0.5f}, 1, inside},
        {"two separate faces: both count, the higher is the box", {big, far}, {0.3f, 0.8f}, 2, far},
        {"separate faces with equal scores: the first is the box", {big, far}, {0.6f, 0.6f}, 2, big},
        {"one candidate at -0.1: no face", {big}, {-0.1f}, 0, untouched},
        {"a score of exactly 0 is kept", {big}, {0.0f}, 1, big},
        {"no candidates", {}, {}, 0, untouched},
        // 80 % of the smaller one exactly is not more than 80 %: both stay.
        {"overlap of exactly 80 % of the smaller", {cv::Rect(0, 0, 10, 10), cv::Rect(2, 0, 10, 10)},
         {0.2f, 0.9f}, 2, cv::Rect(2, 0, 10, 10)},
        // A loses to B, but its later comparison still runs and removes the weaker C,
        // which overlaps A only.
        {"a rejected candidate still rejects weaker later ones",
         {cv::Rect(0, 0, 100, 100), cv::Rect(0, 0, 100, 95), cv::Rect(0, 80, 100, 20)},
         {0.5f, 0.9f, 0.3f}, 1, cv::Rect(0, 0, 100, 95)},
        // A negative candidate takes part in nothing.
        {"a negative candidate beats nobody", {big, inside}, {-0.5f, 0.1f}, 1, inside},
    };
    // Unlike suppressOverlappingFaces, a candidate that has already lost still removes weaker
    // later ones, so in the chain case the count is 1.
    for (const Case& c : cases) {
        cv::Rect box = untouched;
        EXPECT_EQ(selectFace(c.rects, c.scores, box), c.count) << c.what;
        EXPECT_EQ(box, c.box) << c.what;
    }
    cv::Rect box;
    // Scores and candidates must have the same length, or an OpenCV error names the check.
    vela_test::expectCvError([&] { selectFace({big}, {}, box); }, "scores.size() == candidates.size()");
}

// Scoring without a loaded verifier raises the named error for single and batch calls alike.
TEST(ScoreFace, WithoutAVerifierItRaisesAClearError) {
    FaceDetectionModels models;
    const ImageSource source(cv::Mat(64, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
    vela_test::expectCvError([&] { scoreFace(models, source, cv::Rect(0, 0, 40, 40)); },
                             "face verifier not loaded");
    vela_test::expectCvError([&] { scoreFaces(models, source, {cv::Rect(0, 0, 40, 40)}); },
                             "face verifier not loaded");
}

// Blurred noise gives the descriptor varied input. The verifier input is the descriptor of the
// rectangle's patch scaled to 32 x 32, so a rectangle already that size must match the descriptor
// computed directly on the patch.
TEST(ScoreFace, TheVerifierSeesTheDescriptorOfThePatchScaledTo32) {
    cv::Mat image(120, 160, CV_8UC3);
    cv::randu(image, 0, 256);
    cv::GaussianBlur(image, image, cv::Size(5, 5), 1.5);  // some structure, not only ties
    const ImageSource source(image);

    // A 32 x 32 rectangle is described as it stands (no resampling).
    const cv::Rect exact(17, 30, 32, 32);
    std::vector<float> direct(kFaceDescriptorSize), viaSource(kFaceDescriptorSize);
    faceVerificationDescriptor().compute(image(exact).clone(), direct.data());
    faceVerifierInput(source, exact, viaSource.data());
    EXPECT_EQ(direct, viaSource);

    FaceDetectionModels models;
    cv::Mat weights(1, kFaceDescriptorSize, CV_32F);
    cv::randu(weights, -0.05, 0.05);
    makeVerifier(models.verifier, weights, 0.1f);

    // Each batch score must equal tanh(weights . input + 0.1) within 1e-5 and match scoreFace
    // exactly; the empty Rect must score as the full 160 x 120 image.
    const std::vector<cv::Rect> rects{exact, cv::Rect(0, 0, 160, 120), cv::Rect(40, 10, 90, 100), cv::Rect()};
    const std::vector<float> batch = scoreFaces(models, source, rects);
    ASSERT_EQ(batch.size(), rects.size());
    for (size_t k = 0; k < rects.size(); ++k) {
        std::vector<float> input(kFaceDescriptorSize);
        faceVerifierInput(source, rects[k], input.data());
        const double expected = std::tanh(weights.dot(cv::Mat(1, kFaceDescriptorSize, CV_32F, input.data())) + 0.1);
        EXPECT_NEAR(batch[k], expected, 1e-5) << rects[k];
        EXPECT_EQ(scoreFace(models, source, rects[k]), batch[k]) << rects[k];
    }
    // The zero-area rectangle stands for the whole image.
    EXPECT_EQ(batch[3], batch[1]);
    EXPECT_TRUE(scoreFaces(models, source, {}).empty());
}

// With zero weights every score is tanh of the bias: below zero no face survives and box keeps its
// value; above zero all candidates tie, and the chosen box must be one of the detected candidates.
TEST(DetectAndSelectFace, AllCandidatesBelowZeroMeanNoFace) {
    const cv::Mat portrait = astronautScaled(2.0);
    REQUIRE_ASTRONAUT(portrait);
    FaceDetectionModels models;
    loadCascadeOnly(models);
    const cv::Mat zeroWeights = cv::Mat::zeros(1, kFaceDescriptorSize, CV_32F);
    const ImageSource source(portrait);

    makeVerifier(models.verifier, zeroWeights, -0.1f);  // every candidate scores tanh(-0.1)
    cv::Rect box(1, 2, 3, 4);
    EXPECT_EQ(detectAndSelectFace(models, source, box), 0);
    EXPECT_EQ(box, cv::Rect(1, 2, 3, 4));

    makeVerifier(models.verifier, zeroWeights, 0.1f);  // every candidate accepted, ties everywhere
    std::vector<cv::Rect> candidates;
    detectFaceCandidates(models, source, candidates, true, cv::Size());
    ASSERT_FALSE(candidates.empty());
    EXPECT_GE(detectAndSelectFace(models, source, box), 1);
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), box), candidates.end());
}

// An empty image returns false and leaves m_faceRect as it was.
TEST(LocateFace, AnEmptyImageFindsNothing) {
    FaceGeometry face;
    face.m_faceRect = cv::Rect(1, 2, 3, 4);
    EXPECT_FALSE(locateFace(ImageSource(cv::Mat()), face));
    EXPECT_EQ(face.m_faceRect, cv::Rect(1, 2, 3, 4));
}

// The overloads taking no models must find one face on the portrait, and locateFace must store the
// same box that detectAndSelectFace returns.
TEST(TrainedVerifier, ChoosesTheAstronautsFace) {
    const cv::Mat portrait = astronautScaled(2.0);
    REQUIRE_ASTRONAUT(portrait);
    cv::Rect box;
    EXPECT_EQ(detectAndSelectFace(ImageSource(portrait), box), 1);
    EXPECT_TRUE(coversAstronautFace(box, 2.0)) << box;

    FaceGeometry face;
    ASSERT_TRUE(locateFace(ImageSource(portrait), face));
    EXPECT_EQ(face.m_faceRect, box);
}
