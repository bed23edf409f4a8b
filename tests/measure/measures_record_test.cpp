// The measured layer's public records and exports: a record is filled only up to the size its
// caller set (older, smaller records keep working; a size below the header is refused), the
// verdict record likewise, and the measures of a real portrait come through the exports.
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include "api/measures_record.h"
#include "measure/measures.h"
#include "support/test_support.h"

using namespace vela;

namespace {

constexpr unsigned char kUntouched = 0xAB;

FaceMeasures fullMeasures() {
    FaceMeasures m;
    m.analysisStatus = VELA_OK;
    m.imageSize = cv::Size(640, 480);
    m.hasRecord = true;
    m.record.faceCount = 1;
    m.record.eyeAX = 400;
    m.hasFaceBox = true;
    m.faceBox = cv::Rect(10, 20, 100, 120);
    m.hasEyes = true;
    m.eyeA = {400, 200};
    m.eyeB = {280, 200};
    m.eyeDistance = 120;
    m.hasAngles = true;
    m.angles = {3, -2, 1};
    m.hasLandmarks = true;
    for (int i = 0; i < kLandmarkCount; ++i) m.landmarks[size_t(i)] = cv::Point2f(float(i), float(-i));
    m.eyeOpennessA = 0.3f;
    m.mouthOpenness = 0.05f;
    m.hasFrame = true;
    m.frame = {0.5f, 0.9f, 0.6f};
    m.hasScores = true;
    m.scores = {0.7f, 0.8f, 0.01f, 1.2f, -10};
    m.hasSkinTone = true;
    m.skinTone = {62, 14, 17, 0};
    m.hasSmile = true;
    m.smile = 0.1f;
    m.hasMouthOpen = true;
    m.mouthOpen = 0.2f;
    return m;
}

// A record of the given size in a larger block marked untouched.
std::vector<unsigned char> sizedRecord(uint32_t size) {
    std::vector<unsigned char> block(sizeof(VelaMeasures) + 64, kUntouched);
    std::memcpy(block.data(), &size, sizeof size);
    return block;
}

bool untouchedFrom(const std::vector<unsigned char>& block, size_t from) {
    for (size_t i = from; i < block.size(); ++i)
        if (block[i] != kUntouched) return false;
    return true;
}

}  // namespace

TEST(MeasuresRecord, ASmallerRecordIsFilledOnlyUpToItsSizeWithTheGroupsThatFit) {
    struct Case {
        uint32_t size;
        size_t filledUpTo;  // whole fields only
        uint32_t available;
    };
    const uint32_t everything = VELA_MEASURED_RECORD | VELA_MEASURED_FACE_BOX | VELA_MEASURED_EYES |
                                VELA_MEASURED_ANGLES | VELA_MEASURED_LANDMARKS | VELA_MEASURED_FRAME |
                                VELA_MEASURED_SCORES | VELA_MEASURED_SKIN_TONE | VELA_MEASURED_SMILE |
                                VELA_MEASURED_MOUTH_OPEN;
    const uint32_t before = everything & ~(VELA_MEASURED_SKIN_TONE | VELA_MEASURED_SMILE | VELA_MEASURED_MOUTH_OPEN);
    const Case cases[] = {
        {VELA_MEASURES_MIN_SIZE, VELA_MEASURES_MIN_SIZE, VELA_MEASURED_RECORD},
        {VELA_MEASURES_MIN_SIZE + 18, offsetof(VelaMeasures, eyeDistance), VELA_MEASURED_RECORD | VELA_MEASURED_FACE_BOX},
        {offsetof(VelaMeasures, eyeB) + 4, offsetof(VelaMeasures, eyeB),  // half an eye is no eye
         VELA_MEASURED_RECORD | VELA_MEASURED_FACE_BOX},
        {offsetof(VelaMeasures, landmarks), offsetof(VelaMeasures, landmarks), before & ~VELA_MEASURED_LANDMARKS},
        // The record before the skin tone and smile were added (732 bytes); then without the smile.
        {offsetof(VelaMeasures, skinLightness), offsetof(VelaMeasures, skinLightness), before},
        {offsetof(VelaMeasures, smileScore), offsetof(VelaMeasures, smileScore),
         everything & ~(VELA_MEASURED_SMILE | VELA_MEASURED_MOUTH_OPEN)},
        // The record before the mouth-open score was added (752 bytes).
        {752, offsetof(VelaMeasures, mouthOpenScore), everything & ~VELA_MEASURED_MOUTH_OPEN},
        {sizeof(VelaMeasures), sizeof(VelaMeasures), everything},
        {sizeof(VelaMeasures) + 64, sizeof(VelaMeasures), everything},  // a newer caller's larger record
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> block = sizedRecord(c.size);
        auto& out = *reinterpret_cast<VelaMeasures*>(block.data());
        ASSERT_TRUE(writeMeasures(fullMeasures(), out)) << c.size;
        EXPECT_EQ(out.size, c.size);
        EXPECT_EQ(out.available, c.available) << c.size;
        EXPECT_EQ(out.record.eyeAX, 400);
        EXPECT_TRUE(untouchedFrom(block, c.filledUpTo)) << c.size;
        EXPECT_NE(block[c.filledUpTo - 1], kUntouched) << c.size;

        FaceMeasures back;
        ASSERT_TRUE(readMeasures(out, back));
        EXPECT_EQ(back.hasAngles, (c.available & VELA_MEASURED_ANGLES) != 0);
        EXPECT_EQ(back.hasLandmarks, (c.available & VELA_MEASURED_LANDMARKS) != 0);
        EXPECT_EQ(back.hasSkinTone, (c.available & VELA_MEASURED_SKIN_TONE) != 0);
        EXPECT_EQ(back.hasSmile, (c.available & VELA_MEASURED_SMILE) != 0);
        EXPECT_EQ(back.hasMouthOpen, (c.available & VELA_MEASURED_MOUTH_OPEN) != 0);
        if (back.hasSkinTone) {
            EXPECT_EQ(back.skinTone.b, 17);
        }
        if (back.hasSmile) {
            EXPECT_EQ(back.smile, 0.1f);
        }
        if (back.hasMouthOpen) {
            EXPECT_EQ(back.mouthOpen, 0.2f);
        }
    }
}

TEST(MeasuresRecord, ASizeBelowTheHeaderIsRefusedAndNothingIsWritten) {
    for (uint32_t size : {0u, 4u, uint32_t(VELA_MEASURES_MIN_SIZE - 1)}) {
        std::vector<unsigned char> block = sizedRecord(size);
        auto& out = *reinterpret_cast<VelaMeasures*>(block.data());
        EXPECT_FALSE(writeMeasures(fullMeasures(), out));
        EXPECT_TRUE(untouchedFrom(block, sizeof size)) << size;
        FaceMeasures back;
        EXPECT_FALSE(readMeasures(out, back));
    }
    VelaMeasures small{};
    small.size = VELA_MEASURES_MIN_SIZE - 1;
    VelaVerdict verdict{};
    verdict.size = sizeof verdict;
    EXPECT_EQ(VELA_JudgeMeasures(&small, "", &verdict), VELA_ERROR);
    cv::Mat image(64, 64, CV_8UC3, cv::Scalar::all(128));
    EXPECT_EQ(VELA_MeasureFaceMat(&image, &small, 1), VELA_ERROR);
    EXPECT_EQ(VELA_MeasureFaceMat(&image, nullptr, 1), VELA_ERROR);
}

TEST(MeasuresRecord, WithoutAFaceTheCallersRecordFieldIsKept) {
    FaceMeasures none;
    none.analysisStatus = VELA_NO_FACE;
    none.imageSize = cv::Size(300, 300);
    VelaMeasures out{};
    out.size = sizeof out;
    out.record.eyeAX = 77;  // the caller's eyes stay as they were
    ASSERT_TRUE(writeMeasures(none, out));
    EXPECT_EQ(out.analysisStatus, VELA_NO_FACE);
    EXPECT_EQ(out.width, 300);
    EXPECT_EQ(out.record.eyeAX, 77);
    EXPECT_EQ(out.available, 0u);
}

TEST(MeasuresRecord, TheVerdictRecordHoldsWhatItsSizeHoldsAndCutsTextsAtCharacters) {
    Verdict verdict;
    verdict.mainReason = 1;
    for (int i = 0; i < 3; ++i) {
        RequirementResult r;
        r.id = "id" + std::to_string(i);
        r.outcome = i == 1 ? RequirementOutcome::Failed : RequirementOutcome::Passed;
        r.finding = std::string(158, 'x') + "\xC3\xA9";  // 160 bytes: the last character does not fit
        verdict.requirements.push_back(r);
    }
    VelaVerdict out{};
    std::memset(&out, kUntouched, sizeof out);
    out.size = VELA_VERDICT_MIN_SIZE + 2 * sizeof(VelaRequirement) + 10;
    ASSERT_TRUE(writeVerdict(verdict, out));
    EXPECT_EQ(out.count, 2);
    EXPECT_EQ(out.passed, 0);
    EXPECT_EQ(out.mainReason, 1);
    EXPECT_EQ(out.requirements[1].outcome, VELA_REQUIREMENT_FAILED);
    EXPECT_EQ(std::string(out.requirements[0].finding), std::string(158, 'x'));
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&out.requirements[2])[0], kUntouched);

    out.size = VELA_VERDICT_MIN_SIZE - 1;
    out.count = 99;
    EXPECT_FALSE(writeVerdict(verdict, out));
    EXPECT_EQ(out.count, 99);
}

TEST(MeasuresRecord, ProfilesAreCheckedThroughTheInterfaceWithTheirReason) {
    char message[32];
    EXPECT_EQ(VELA_CheckProfile("glasses=off;head_pose.yaw=8", message, sizeof message), VELA_OK);
    EXPECT_EQ(VELA_CheckProfile(nullptr, nullptr, 0), VELA_OK);
    EXPECT_EQ(VELA_CheckProfile("head_pose.yaw=90", message, sizeof message), VELA_ERROR);
    EXPECT_STREQ(message, "head_pose.yaw = 90 out of range");  // cut to the buffer
    EXPECT_EQ(VELA_CheckProfile("nose=off", nullptr, 0), VELA_ERROR);

    VelaMeasures measures{};
    measures.size = sizeof measures;
    measures.analysisStatus = VELA_NO_FACE;
    VelaVerdict verdict{};
    verdict.size = sizeof verdict;
    EXPECT_EQ(VELA_JudgeMeasures(&measures, "nose=off", &verdict), VELA_ERROR);
    EXPECT_EQ(verdict.count, 0);
    ASSERT_EQ(VELA_JudgeMeasures(&measures, nullptr, &verdict), VELA_OK);
    EXPECT_EQ(verdict.count, 1);
    EXPECT_STREQ(verdict.requirements[0].id, "face_found");
    measures.analysisStatus = VELA_ERROR;  // never measured
    EXPECT_EQ(VELA_JudgeMeasures(&measures, nullptr, &verdict), VELA_ERROR);
}

TEST(Measures, TheStandardPortraitPositionAndGreyscale) {
    // Eyes 100 px apart: the portrait is 400 wide and 533.3 high, the eye line 240 below its top.
    const cv::Point2f chin = portraitPosition({100, 200}, {200, 200}, {150, 200 + 193.33f});
    EXPECT_NEAR(chin.x, 0.5, 1e-4);
    EXPECT_NEAR(chin.y, (2.4 + 1.9333) / 5.3333, 1e-3);
    const cv::Point2f eyeLeft = portraitPosition({100, 200}, {200, 200}, {100, 200});
    EXPECT_NEAR(eyeLeft.x, 0.375, 1e-4);
    EXPECT_NEAR(eyeLeft.y, 0.45, 1e-4);

    cv::Mat colour(120, 160, CV_8UC3);
    cv::randu(colour, 0, 255);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, grey, cv::COLOR_GRAY2BGR);
    EXPECT_FALSE(isGreyscale(colour));
    EXPECT_TRUE(isGreyscale(grey));
    cv::Mat tinted = grey.clone();
    tinted(cv::Rect(0, 0, 40, 40)) += cv::Scalar(0, 0, 30);  // a red corner is colour
    EXPECT_FALSE(isGreyscale(tinted));
}

// Photographs larger than 256 pixels are judged on an area-reduced copy; a quick count on the
// photograph itself may answer "colour" first. Both must agree with the reduced copy, also where
// a coloured patch holds just about as many reduced pixels as the limit (a thousandth of them)
// and the tint is just about the colour limit.
TEST(Measures, IsGreyscaleAnswersAsItsReducedCopy) {
    // The answer of the reduced copy alone.
    const auto reference = [](const cv::Mat& image) { return isGreyscale(image, false); };
    cv::Mat grey(500, 701, CV_8UC1);
    cv::randu(grey, 20, 230);
    cv::cvtColor(grey, grey, cv::COLOR_GRAY2BGR);
    int greyAnswers = 0, colourAnswers = 0;
    for (const int side : {12, 16, 18, 19, 20, 21, 22, 26, 60})
        for (const int tint : {6, 7, 8, 9, 30}) {
            for (const bool alternate : {false, true}) {
                cv::Mat photo = grey.clone();
                cv::Mat patch = photo(cv::Rect(300, 200, side, side));
                patch += cv::Scalar(0, 0, tint);  // red over green
                if (alternate)                     // every other column blue instead: no shared sign
                    for (int x = 0; x < side; x += 2) patch.col(x) += cv::Scalar(2 * tint, 0, 0);
                const bool expected = reference(photo);
                EXPECT_EQ(isGreyscale(photo), expected) << side << " px, tint " << tint << (alternate ? ", alternating" : "");
                (expected ? greyAnswers : colourAnswers)++;
            }
        }
    // The table holds both answers.
    EXPECT_GT(greyAnswers, 0);
    EXPECT_GT(colourAnswers, 0);
    cv::Mat colour(900, 1200, CV_8UC3);
    cv::randu(colour, 0, 255);
    EXPECT_EQ(isGreyscale(colour), reference(colour));
    EXPECT_FALSE(isGreyscale(colour));
}

TEST(Measures, APortraitIsMeasuredLikeItsRecordAndASmallFaceEnlargedButStillTooSmall) {
    const cv::Mat astronaut = vela_test::astronautPortrait();
    if (astronaut.empty()) GTEST_SKIP() << "the astronaut portrait of python3-skimage is not installed";
    // Enlarged four times (eyes about 175 px apart), as a document photograph would show the face.
    cv::Mat portrait;
    cv::resize(astronaut, portrait, cv::Size(), 4, 4, cv::INTER_CUBIC);
    ImageAnalysisResult record{};
    ASSERT_EQ(VELA_RunImageAnalysisMat(&portrait, &record, 1), VELA_OK);
    VelaMeasures measures{};
    measures.size = sizeof measures;
    ASSERT_EQ(VELA_MeasureFaceMat(&portrait, &measures, 1), VELA_OK);
    EXPECT_EQ(std::memcmp(&measures.record, &record, sizeof record), 0);
    EXPECT_TRUE(measures.available & VELA_MEASURED_SCORES);
    EXPECT_EQ(measures.textureScore, record.textureScore);
    EXPECT_EQ(measures.greyscale, 0);
    EXPECT_EQ(measures.skinColourScore >= 0, record.skinColourOk == 1);
    VelaVerdict verdict{};
    verdict.size = sizeof verdict;
    ASSERT_EQ(VELA_JudgeMeasures(&measures, "", &verdict), VELA_OK);
    EXPECT_EQ(size_t(verdict.count), requirementTable().size());

    // At twice the size (eyes about 88 px apart) the face is analysed again enlarged, and the
    // photograph still shows the one face the analysis counted.
    cv::Mat twice;
    cv::resize(astronaut, twice, cv::Size(), 2, 2, cv::INTER_CUBIC);
    ImageAnalysisResult twiceRecord{};
    ASSERT_EQ(VELA_RunImageAnalysisMat(&twice, &twiceRecord, 1), VELA_OK);
    VelaMeasures twiceMeasures{};
    twiceMeasures.size = sizeof twiceMeasures;
    ASSERT_EQ(VELA_MeasureFaceMat(&twice, &twiceMeasures, 1), VELA_OK);
    EXPECT_EQ(twiceMeasures.record.faceCount, twiceRecord.faceCount);

    // As stored (eyes about 44 px apart) the face is analysed enlarged; its points come back in
    // the photograph's pixels, and the face is too small for a document.
    VelaMeasures small{};
    small.size = sizeof small;
    ASSERT_EQ(VELA_MeasureFaceMat(&astronaut, &small, 1), VELA_OK);
    EXPECT_NEAR(small.record.eyeAX, record.eyeAX / 4.0, 4);
    EXPECT_NEAR(small.record.eyeBY, record.eyeBY / 4.0, 4);
    EXPECT_NEAR(small.eyeDistance, measures.eyeDistance / 4, 3);
    ASSERT_EQ(VELA_JudgeMeasures(&small, "", &verdict), VELA_OK);
    ASSERT_GE(verdict.mainReason, 0);
    const VelaRequirement& main = verdict.requirements[verdict.mainReason];
    EXPECT_STREQ(main.id, "face_size");
    EXPECT_EQ(std::string(main.finding).rfind("face too small: eyes 4", 0), 0u) << main.finding;
}
