// The verdict rules of the vela tool: each finding of the record fails exactly its own
// requirement, the two thresholds sit where docs/requirements.md puts them, and a photo without
// a face or that could not be read is judged accordingly.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "requirements.h"

using namespace vela_tool;

namespace {

// The record of a good photo: every finding clear, one face, points known.
AnalysisOutcome goodPhoto() {
    AnalysisOutcome outcome;
    outcome.file = "good.jpg";
    outcome.decoded = true;
    outcome.status = VELA_OK;
    ImageAnalysisResult& r = outcome.record;
    r.skinColourOk = 1;
    r.poseFrontal = 1;
    r.reserved14 = 1;
    r.textureScore = 0.8f;
    r.cropOutsideRatio = 0;
    r.faceCount = 1;
    r.eyeAX = 300, r.eyeAY = 200, r.eyeBX = 180, r.eyeBY = 200;
    return outcome;
}

}  // namespace

TEST(ToolRequirements, GoodPhotoPassesEveryRequirement) {
    const Verdict verdict = judge(goodPhoto());
    EXPECT_TRUE(verdict.analysed);
    EXPECT_TRUE(verdict.passed);
    EXPECT_EQ(verdict.requirements.size(), 17u);
    EXPECT_TRUE(verdict.failedIds().empty());
}

TEST(ToolRequirements, EachFindingFailsItsOwnRequirementOnly) {
    struct Case {
        const char* expectedId;
        std::function<void(ImageAnalysisResult&)> finding;
    };
    const Case cases[] = {
        {"single_face", [](ImageAnalysisResult& r) { r.faceCount = 2; }},
        {"features_found", [](ImageAnalysisResult& r) { r.featureNotFound = 1; }},
        {"head_pose", [](ImageAnalysisResult& r) { r.poseFrontal = 0; }},
        {"head_pose", [](ImageAnalysisResult& r) { r.poseFrontal = 0, r.poseYawB = 1; }},
        {"eyes_open", [](ImageAnalysisResult& r) { r.eyeStateA0 = 1; }},
        {"eyes_open", [](ImageAnalysisResult& r) { r.eyeStateA2 = 1; }},
        {"eyes_visible", [](ImageAnalysisResult& r) { r.eyeStateB0 = 1; }},
        {"eyes_visible", [](ImageAnalysisResult& r) { r.eyeStateB2 = 1; }},
        {"gaze", [](ImageAnalysisResult& r) { r.eyeSideTrained = 1; }},
        {"gaze", [](ImageAnalysisResult& r) { r.eyeSideMirrored = 1; }},
        {"red_eye", [](ImageAnalysisResult& r) { r.redPupil = 1; }},
        {"glasses", [](ImageAnalysisResult& r) { r.glasses = 1, r.glassesHeavy = 1; }},
        {"mouth_closed", [](ImageAnalysisResult& r) { r.mouthPatchFlagged = 1; }},
        {"expression", [](ImageAnalysisResult& r) { r.mouthStateNotFirst = 1; }},
        {"expression", [](ImageAnalysisResult& r) { r.mouthStateNotFirst = 1, r.mouthStateSecond = 1; }},
        {"skin_colour", [](ImageAnalysisResult& r) { r.skinColourOk = 0; }},
        {"exposure", [](ImageAnalysisResult& r) { r.exposureRangeBad = 1; }},
        {"sharpness", [](ImageAnalysisResult& r) { r.detailClassA = 1; }},
        {"texture", [](ImageAnalysisResult& r) { r.textureScore = 0.2f; }},
        {"background", [](ImageAnalysisResult& r) { r.backgroundBad = 1; }},
        {"framing", [](ImageAnalysisResult& r) { r.cropOutsideRatio = 0.3f; }},
    };
    for (const Case& c : cases) {
        AnalysisOutcome outcome = goodPhoto();
        c.finding(outcome.record);
        const Verdict verdict = judge(outcome);
        EXPECT_FALSE(verdict.passed) << c.expectedId;
        EXPECT_EQ(verdict.failedIds(), std::vector<std::string>{c.expectedId});
    }
}

TEST(ToolRequirements, FindingsNameWhatWasSeen) {
    AnalysisOutcome outcome = goodPhoto();
    outcome.record.poseFrontal = 0;
    outcome.record.poseYawA = 1;
    outcome.record.posePitchB = 1;
    outcome.record.mouthStateNotFirst = 1;
    outcome.record.mouthStateSecond = 1;
    const Verdict verdict = judge(outcome);
    EXPECT_EQ(verdict.requirements[3].id, "head_pose");
    EXPECT_EQ(verdict.requirements[3].finding, "head turned: the nose points to the image's left; chin lowered");
    EXPECT_EQ(verdict.requirements[10].id, "expression");
    EXPECT_EQ(verdict.requirements[10].finding, "smiling");
    outcome = goodPhoto();
    outcome.record.poseFrontal = 0;  // only the eye line's roll
    EXPECT_EQ(judge(outcome).requirements[3].finding, "head tilted sideways: the eye line is not level");
}

TEST(ToolRequirements, ClearGlassesAreAllowed) {
    AnalysisOutcome outcome = goodPhoto();
    outcome.record.glasses = 1;
    const Verdict verdict = judge(outcome);
    EXPECT_TRUE(verdict.passed);
    EXPECT_EQ(verdict.requirements[8].id, "glasses");
    EXPECT_EQ(verdict.requirements[8].finding, "clear glasses with thin frames (allowed)");
}

TEST(ToolRequirements, ThresholdsAreInclusiveOnThePassingSide) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float texture;
        float outside;
        std::vector<std::string> failed;
    };
    const Case cases[] = {
        {kMinTextureScore, kMaxCropOutsideRatio, {}},
        {std::nextafter(kMinTextureScore, 0.f), 0, {"texture"}},
        {1, std::nextafter(kMaxCropOutsideRatio, 1.f), {"framing"}},
        {0, 1, {"texture", "framing"}},  // the score stays 0 when no face could be normalised
        {nan, nan, {"texture", "framing"}},
    };
    for (const Case& c : cases) {
        AnalysisOutcome outcome = goodPhoto();
        outcome.record.textureScore = c.texture;
        outcome.record.cropOutsideRatio = c.outside;
        EXPECT_EQ(judge(outcome).failedIds(), c.failed) << c.texture << " " << c.outside;
    }
}

TEST(ToolRequirements, NoFaceFailsOnlyFaceFoundAndBadInputIsNotJudged) {
    AnalysisOutcome noFace = goodPhoto();
    noFace.status = VELA_NO_FACE;
    noFace.record = ImageAnalysisResult{};
    const Verdict verdict = judge(noFace);
    EXPECT_TRUE(verdict.analysed);
    EXPECT_FALSE(verdict.passed);
    ASSERT_EQ(verdict.requirements.size(), 1u);
    EXPECT_EQ(verdict.requirements[0].id, "face_found");

    AnalysisOutcome unreadable;
    unreadable.file = "notes.jpg";
    unreadable.error = "not an image file OpenCV can decode";
    const Verdict none = judge(unreadable);
    EXPECT_FALSE(none.analysed);
    EXPECT_FALSE(none.passed);
    EXPECT_TRUE(none.requirements.empty());
}

TEST(ToolRequirements, JsonNamesEveryRecordFieldAndEscapesTheFileName) {
    AnalysisOutcome outcome = goodPhoto();
    outcome.file = "a \"quoted\"\tname\n.jpg";
    const std::string json = outcomeJson(outcome, judge(outcome), false);
    for (const char* field :
         {"backgroundBad", "exposureRangeBad", "detailClassA", "cropOutsideRatio", "textureScore", "skinColourOk",
          "poseFrontal", "poseYawA", "poseYawB", "posePitchA", "posePitchB", "glasses", "glassesHeavy", "reserved14",
          "reserved15", "reserved16", "featureNotFound", "eyeStateA0", "eyeStateA2", "eyeSideTrained",
          "eyeSideMirrored", "eyeStateB2", "eyeStateB0", "redPupil", "mouthPatchFlagged", "mouthStateNotFirst",
          "mouthStateSecond", "eyeAX", "eyeAY", "eyeBX", "eyeBY", "mouthX", "mouthY", "contrastOffset",
          "contrastGain", "faceCount"})
        EXPECT_NE(json.find("\"" + std::string(field) + "\":"), std::string::npos) << field;
    EXPECT_NE(json.find("\"file\":\"a \\\"quoted\\\"\\tname\\n.jpg\""), std::string::npos) << json;
    EXPECT_EQ(json.find('\n'), std::string::npos) << "a JSON line holds no newline";
}
