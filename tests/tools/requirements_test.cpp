// How the vela tool writes the library's verdict: every record field and the measures object
// by name in JSON, a requirement's number and limit where it has them, the main reason first,
// and a photo that could not be read not judged. The rules themselves are the library's
// (tests/measure).
#include <gtest/gtest.h>

#include "cli.h"
#include "requirements.h"

using namespace vela_tool;

namespace {

// The outcome of a good photo: every finding clear, one face, points known, no landmarks.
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
    r.faceCount = 1;
    r.eyeAX = 300, r.eyeAY = 200, r.eyeBX = 180, r.eyeBY = 200;
    VelaMeasures& m = outcome.measures;
    m.size = sizeof m;
    m.analysisStatus = VELA_OK;
    m.available = VELA_MEASURED_RECORD | VELA_MEASURED_EYES;
    m.record = r;
    m.eyeA[0] = 300, m.eyeA[1] = 200, m.eyeB[0] = 180, m.eyeB[1] = 200;
    m.eyeDistance = 120;
    return outcome;
}

}  // namespace

TEST(ToolRequirements, TheToolShowsTheLibrarysVerdictMainReasonFirst) {
    AnalysisOutcome outcome = goodPhoto();
    EXPECT_TRUE(judge(outcome).passed);

    outcome.measures.record.glasses = outcome.measures.record.glassesHeavy = 1;
    outcome.measures.record.mouthStateNotFirst = outcome.measures.record.mouthStateSecond = 1;
    outcome.measures.record.backgroundBad = 1;
    const Verdict verdict = judge(outcome);
    EXPECT_FALSE(verdict.passed);
    EXPECT_EQ(verdict.failedIds(), (std::vector<std::string>{"glasses", "background"}));
    EXPECT_EQ(verdict.reason(),
              "Glasses: heavy glasses: thick or dark frames, tinted lenses, or eyes hidden behind them");
    const std::string text = outcomeText(outcome, verdict);
    EXPECT_NE(text.find("main reason: Glasses"), std::string::npos) << text;

    // With glasses allowed the smile no longer follows from them.
    EXPECT_EQ(judge(outcome, "glasses=off;background=off").failedIds(), std::vector<std::string>{"expression"});
    EXPECT_THROW(checkProfile("glasses=of"), UsageError);
}

TEST(ToolRequirements, NoFaceFailsOnlyFaceFoundAndBadInputIsNotJudged) {
    AnalysisOutcome noFace = goodPhoto();
    noFace.status = VELA_NO_FACE;
    noFace.record = ImageAnalysisResult{};
    noFace.measures.analysisStatus = VELA_NO_FACE;
    noFace.measures.available = 0;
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

TEST(ToolRequirements, JsonMeasuresAreNullWithoutLandmarksAndFilledWithThem) {
    AnalysisOutcome outcome = goodPhoto();
    std::string json = outcomeJson(outcome, judge(outcome), false);
    EXPECT_NE(json.find("\"measures\":{\"landmarks\":null,\"eyeA\":[300,200],\"eyeB\":[180,200],\"eyeDistance\":120,"
                        "\"yaw\":null,\"pitch\":null,\"roll\":null,\"eyeOpennessA\":null,\"eyeOpennessB\":null,"
                        "\"mouthOpenness\":null}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"id\":\"texture\",\"title\":\"Natural skin texture\",\"passed\":true,\"outcome\":\"passed\","
                        "\"finding\":\"texture score 0.80\",\"value\":0.8"),
              std::string::npos)
        << json;

    VelaMeasures& m = outcome.measures;
    m.available |= VELA_MEASURED_LANDMARKS | VELA_MEASURED_ANGLES;
    for (int i = 0; i < 136; ++i) m.landmarks[i] = float(i);
    m.yaw = 12, m.pitch = -2, m.roll = 1;
    m.eyeOpennessA = m.eyeOpennessB = 0.25f, m.mouthOpenness = 0.5f;
    const Verdict verdict = judge(outcome);
    json = outcomeJson(outcome, verdict, false);
    EXPECT_NE(json.find("\"landmarks\":[[0,1],[2,3],"), std::string::npos) << json;
    EXPECT_NE(json.find("[134,135]],"), std::string::npos) << json;
    EXPECT_NE(json.find("\"yaw\":12,\"pitch\":-2,\"roll\":1,"), std::string::npos) << json;
    // The landmark measures judge photographs (docs/requirements.md): the yaw of 12 degrees and
    // the mouth open by half an eye distance fail, the eyes open by 0.25 pass.
    EXPECT_EQ(verdict.failedIds(), (std::vector<std::string>{"head_pose", "mouth_closed"}));
    EXPECT_NE(json.find("\"failed\":[\"head_pose\",\"mouth_closed\"]"), std::string::npos) << json;
}

// The skin tone and the smile decide skin_colour and expression; their numbers and limits are
// in the JSON, and the measures object keeps exactly its keys.
TEST(ToolRequirements, JsonGivesTheSkinDeviationAndTheSmileScoreWithTheirLimits) {
    AnalysisOutcome outcome = goodPhoto();
    VelaMeasures& m = outcome.measures;
    m.available |= VELA_MEASURED_SKIN_TONE | VELA_MEASURED_SMILE;
    m.skinLightness = 60, m.skinA = 12, m.skinB = 1, m.skinColourDeviation = 3.5f;
    m.smileScore = 0.9f;
    const Verdict verdict = judge(outcome);
    EXPECT_EQ(verdict.failedIds(), (std::vector<std::string>{"expression", "skin_colour"}));
    const std::string json = outcomeJson(outcome, verdict, false);
    // Floats are written with 9 significant digits.
    EXPECT_NE(json.find("\"outcome\":\"failed\",\"finding\":\"smiling: smile score 0.90 (at most 0.66)\","
                        "\"value\":0.899999976,\"limit\":0.660000026"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"value\":3.5,\"limit\":1.25"), std::string::npos) << json;
    EXPECT_NE(json.find("\"mouthOpenness\":null}"), std::string::npos) << json;
}
