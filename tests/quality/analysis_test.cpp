// The analysis pipeline and its result record: given eyes, status codes, the untouched record
// on failure, and the mapping of the result block to the caller's record.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detect/detect_fixtures.h"
#include "api/analysis_record.h"
#include "models/embedded.h"
#include "models/model_store.h"
#include "quality/analysis.h"
#include "support/test_support.h"
#include "vela/vela.h"

namespace {

using vela::AnalysisContext;
using vela::AnalysisResults;

// A record full of a byte no field takes, to see exactly what the library wrote.
ImageAnalysisResult markedRecord() {
    ImageAnalysisResult record;
    std::memset(&record, 0xA5, sizeof record);
    return record;
}

bool untouched(const ImageAnalysisResult& record, const ImageAnalysisResult& before) {
    return std::memcmp(&record, &before, sizeof record) == 0;
}

ImageAnalysisResult withEyes(cv::Point eyeA, cv::Point eyeB) {
    ImageAnalysisResult record = markedRecord();
    record.eyeAX = eyeA.x, record.eyeAY = eyeA.y, record.eyeBX = eyeB.x, record.eyeBY = eyeB.y;
    return record;
}

// A plain grey photograph: no face for the detector to find.
cv::Mat blankPhoto(int width = 1000, int height = 1000) { return cv::Mat(height, width, CV_8UC3, cv::Scalar(128, 128, 128)); }

TEST(FaceBoxFromGivenEyes, WorkedExampleNeedsNoDetection) {
    // d = 120, side = round(120 / 0.372) = 323, x = round(200 - 323 * 0.314) = 99,
    // y = round(300 - 323 * 0.386) = 175.
    vela::ImageSource source(blankPhoto());
    AnalysisContext context;
    vela::FacePointHints hints;
    hints.eyeB = {200, 300};
    hints.eyeA = {320, 300};
    ASSERT_EQ(vela::analyse(source, context, &hints), vela::ANALYSE_DONE);
    EXPECT_EQ(context.m_results.m_faceRect, cv::Rect(99, 175, 323, 323));
    EXPECT_EQ(context.m_faceCount, 1);
    EXPECT_EQ(context.m_results.m_eyeA, cv::Point(320, 300));
    EXPECT_EQ(context.m_results.m_eyeB, cv::Point(200, 300));
}

TEST(RunImageAnalysis, OptionsLowByteZeroReadsTheCallersEyes) {
    // The blank photograph holds no face: only eyes that are read let the analysis succeed.
    struct Case {
        int options;
        cv::Point eyeA, eyeB;
        int32_t status;
    };
    const Case cases[] = {
        {0, {320, 300}, {200, 300}, VELA_OK},
        {0x100, {320, 300}, {200, 300}, VELA_OK},     // only the lowest byte counts
        {1, {320, 300}, {200, 300}, VELA_NO_FACE},    // eyes ignored, face searched for
        {0, {0, 0}, {200, 300}, VELA_NO_FACE},        // one eye (0, 0): not given
        {0, {320, 300}, {0, 0}, VELA_NO_FACE},
    };
    const cv::Mat photo = blankPhoto();
    for (const Case& c : cases) {
        ImageAnalysisResult record = withEyes(c.eyeA, c.eyeB);
        const ImageAnalysisResult before = record;
        EXPECT_EQ(VELA_RunImageAnalysisMat(&photo, &record, c.options), c.status) << "options " << c.options;
        if (c.status != VELA_OK) {
            EXPECT_TRUE(untouched(record, before)) << "options " << c.options;
            continue;
        }
        EXPECT_EQ(record.faceCount, 1);
        EXPECT_EQ(record.eyeAX, c.eyeA.x);
        EXPECT_EQ(record.eyeAY, c.eyeA.y);
        EXPECT_EQ(record.eyeBX, c.eyeB.x);
        EXPECT_EQ(record.eyeBY, c.eyeB.y);
        EXPECT_EQ(record.pad03, 0xA5) << "padding is not written";
        EXPECT_EQ(record.pad22[0], 0xA5);
        EXPECT_EQ(record.pad22[1], 0xA5);
    }
}

TEST(RunImageAnalysis, GivenEyesCloserThanEightPixelsAreRefused) {
    // Every check scales the face by the eye distance; near-zero distances would hang or
    // allocate without bound.
    struct Case {
        cv::Point eyeA, eyeB;
        int32_t status;
    };
    const Case cases[] = {
        {{500, 500}, {500, 500}, VELA_ERROR},  // coincident
        {{507, 500}, {500, 500}, VELA_ERROR},
        {{505, 505}, {500, 500}, VELA_ERROR},  // 7.07 apart
        {{500, 508}, {500, 500}, VELA_OK},     // 8 apart, one above the other: an empty face box
        {{508, 500}, {500, 500}, VELA_OK},
    };
    const cv::Mat photo = blankPhoto();
    for (const Case& c : cases) {
        ImageAnalysisResult record = withEyes(c.eyeA, c.eyeB);
        const ImageAnalysisResult before = record;
        EXPECT_EQ(VELA_RunImageAnalysisMat(&photo, &record, 0), c.status) << c.eyeA << " " << c.eyeB;
        if (c.status != VELA_OK) {
            EXPECT_TRUE(untouched(record, before));
        }
    }
}

TEST(RunImageAnalysis, UnreadableOrEmptyImagesFailAndLeaveTheRecord) {
    ImageAnalysisResult record = withEyes({320, 300}, {200, 300});
    const ImageAnalysisResult before = record;
    const cv::Mat empty;
    EXPECT_EQ(VELA_RunImageAnalysisMat(&empty, &record, 0), VELA_ERROR);
    const unsigned char garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const ImageBuffer undecodable{garbage, int32_t(sizeof garbage), 0, 0, 1};
    EXPECT_EQ(VELA_RunImageAnalysisEx(&undecodable, &record, 0), VELA_ERROR);
    EXPECT_EQ(VELA_RunImageAnalysis("/nonexistent/photo.jpg", &record, 0), VELA_ERROR);
    EXPECT_TRUE(untouched(record, before));
}

TEST(RunImageAnalysis, NoFaceAndNoEyesGivesMinus48AndAnUntouchedRecord) {
    const cv::Mat photo = blankPhoto(640, 480);
    ImageAnalysisResult record = markedRecord();
    const ImageAnalysisResult before = record;
    EXPECT_EQ(VELA_RunImageAnalysisMat(&photo, &record, 1), VELA_NO_FACE);
    EXPECT_TRUE(untouched(record, before));
}

TEST(RunImageAnalysis, ThePathAndMemoryFormsAnalyseTheSamePhotograph) {
    cv::Mat photo(600, 800, CV_8UC3);
    cv::randu(photo, 0, 256);
    cv::GaussianBlur(photo, photo, cv::Size(9, 9), 3);
    const std::string path = ::testing::TempDir() + "/analysis_forms.png";
    ASSERT_TRUE(cv::imwrite(path, photo));
    std::vector<unsigned char> encoded;
    cv::imencode(".png", photo, encoded);

    ImageAnalysisResult fromMat = withEyes({460, 280}, {340, 290});
    ImageAnalysisResult fromPath = fromMat, fromBytes = fromMat, fromPixels = fromMat;
    const ImageBuffer bytes{encoded.data(), int32_t(encoded.size()), 0, 0, 1};
    const ImageBuffer pixels{photo.data, int32_t(photo.total() * 3), photo.cols, photo.rows, 0};
    ASSERT_EQ(VELA_RunImageAnalysisMat(&photo, &fromMat, 0), VELA_OK);
    ASSERT_EQ(VELA_RunImageAnalysis(path.c_str(), &fromPath, 0), VELA_OK);
    ASSERT_EQ(VELA_RunImageAnalysisEx(&bytes, &fromBytes, 0), VELA_OK);
    ASSERT_EQ(VELA_RunImageAnalysisEx(&pixels, &fromPixels, 0), VELA_OK);
    EXPECT_TRUE(untouched(fromPath, fromMat));
    EXPECT_TRUE(untouched(fromBytes, fromMat));
    EXPECT_TRUE(untouched(fromPixels, fromMat));
    // The roll of the given eye line (4.8 degrees) is within the frontal range.
    EXPECT_EQ(fromMat.poseFrontal, 1);
}

TEST(RunImageAnalysis, PoseFrontalFollowsTheRollOfTheGivenEyes) {
    const cv::Mat photo = blankPhoto();
    struct Case {
        cv::Point eyeA, eyeB;
        uint8_t frontal;
    };
    const Case cases[] = {
        {{620, 500}, {500, 500}, 1},
        {{620, 521}, {500, 500}, 0},  // 9.9 degrees
        {{500, 500}, {620, 500}, 0},  // swapped: 180 degrees
    };
    for (const Case& c : cases) {
        ImageAnalysisResult record = withEyes(c.eyeA, c.eyeB);
        ASSERT_EQ(VELA_RunImageAnalysisMat(&photo, &record, 0), VELA_OK);
        EXPECT_EQ(record.poseFrontal, c.frontal) << c.eyeA;
    }
}

TEST(RunImageAnalysis, ARealPortraitWithAndWithoutGivenEyes) {
    const cv::Mat astronaut = vela_test::astronautPortrait();
    if (astronaut.empty()) GTEST_SKIP() << "python3-skimage's astronaut.png not installed";
    // Enlarged four times, as a document photograph would show the face; pupils by hand.
    cv::Mat photo;
    cv::resize(astronaut, photo, cv::Size(), 4, 4, cv::INTER_CUBIC);
    ImageAnalysisResult record = withEyes({988, 408}, {812, 404});
    ASSERT_EQ(VELA_RunImageAnalysisMat(&photo, &record, 0), VELA_OK);
    EXPECT_EQ(record.faceCount, 1);
    EXPECT_EQ(record.eyeAX, 988);
    EXPECT_EQ(record.eyeBY, 404);
    EXPECT_EQ(record.skinColourOk, 1);
    EXPECT_EQ(record.poseFrontal, 1);
    EXPECT_EQ(record.exposureRangeBad, 0);
    EXPECT_EQ(record.detailClassA, 0);
    // The flag and the helmet beside her make the background anything but plain.
    EXPECT_EQ(record.backgroundBad, 1);
    // The crop reaches a few rows above the photograph (2.4 eye distances above the eyes).
    EXPECT_GT(record.cropOutsideRatio, 0.0f);
    EXPECT_LT(record.cropOutsideRatio, 0.05f);
    EXPECT_GT(record.contrastGain, 1.0f);
}

TEST(RunImageAnalysis, ARealPortraitWithoutGivenEyesFindsEyesAndMouth) {
    const cv::Mat photo = detect_test::astronautScaled(2);
    REQUIRE_ASTRONAUT(photo);
    // Pupils and mouth centre marked by hand on the portrait enlarged twice.
    const cv::Point right(494, 204), left(406, 202), mouth(447, 291);
    const double eyeDistance = cv::norm(right - left);
    ImageAnalysisResult record = markedRecord();
    ASSERT_EQ(VELA_RunImageAnalysisMat(&photo, &record, 1), VELA_OK);
    EXPECT_EQ(record.faceCount, 1);
    // Eye A is the one with the larger x.
    EXPECT_LT(cv::norm(cv::Point(record.eyeAX, record.eyeAY) - right), 0.1 * eyeDistance);
    EXPECT_LT(cv::norm(cv::Point(record.eyeBX, record.eyeBY) - left), 0.1 * eyeDistance);
    EXPECT_LT(cv::norm(cv::Point(record.mouthX, record.mouthY) - mouth), 0.15 * eyeDistance);
    EXPECT_EQ(record.featureNotFound, 0);
    EXPECT_EQ(record.poseFrontal, 1);
}

TEST(RunImageAnalysis, ASecondAnalysisParsesNoModelAndAnswersTheSame) {
    // Every model is parsed from its text by the first analysis that needs it and never again in
    // the process; sharing the parsed models changes no answer.
    const cv::Mat photo = detect_test::astronautScaled(2);
    REQUIRE_ASTRONAUT(photo);
    size_t count = 0;
    const vela::EmbeddedModel* models = vela::embeddedModels(&count);
    const auto openings = [&] {
        std::vector<int> opened;
        for (size_t i = 0; i < count; ++i) opened.push_back(vela::modelTextOpenings(models[i].data));
        return opened;
    };
    // Located eyes (options 1), then the same eyes given (options 0): the two paths between them
    // need every model.
    const auto analyseBoth = [&](ImageAnalysisResult& located, ImageAnalysisResult& given) {
        located = markedRecord();
        ASSERT_EQ(VELA_RunImageAnalysisMat(&photo, &located, 1), VELA_OK);
        given = withEyes({located.eyeAX, located.eyeAY}, {located.eyeBX, located.eyeBY});
        ASSERT_EQ(VELA_RunImageAnalysisMat(&photo, &given, 0), VELA_OK);
    };
    ImageAnalysisResult located, given;
    analyseBoth(located, given);
    const std::vector<int> afterFirst = openings();
    // The models of the checks that run on every face were needed, so they are parsed by now.
    for (const char* name : {"eye_side", "eye_state_a", "eye_state_b", "eye_red_pupil", "mouth_patch", "skin_colour"})
        EXPECT_GE(vela::modelTextOpenings(vela::embeddedModel(name).data), 1) << name;
    ImageAnalysisResult locatedAgain, givenAgain;
    analyseBoth(locatedAgain, givenAgain);
    EXPECT_TRUE(untouched(locatedAgain, located));
    EXPECT_TRUE(untouched(givenAgain, given));
    const std::vector<int> afterSecond = openings();
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(afterSecond[i], afterFirst[i]) << models[i].name;
}

// The first two points of a face-research template file: the image-left and image-right pupils.
bool readPupils(const std::string& path, cv::Point2f& left, cv::Point2f& right) {
    std::ifstream in(path);
    int count = 0;
    return bool(in >> count >> left.x >> left.y >> right.x >> right.y) && count >= 2;
}

TEST(RunImageAnalysis, PhonePhotographsWithoutGivenEyesFindTheMarkedPupils) {
    VELA_REQUIRE_SHARED_DATA(dataDir);
    // One person photographed at different sizes and places in the frame (a set the trainers
    // never use); the pupils are marked by hand.
    for (const char* name : {"lisa1", "lisa2", "lisa4"}) {
        const std::string stem = dataDir + "/frl_london_set/lisa/" + name;
        cv::Point2f left, right;
        if (!readPupils(stem + ".tem", left, right)) GTEST_SKIP() << stem << ".tem not readable; skipping";
        ImageAnalysisResult record = markedRecord();
        ASSERT_EQ(VELA_RunImageAnalysis((stem + ".jpg").c_str(), &record, 1), VELA_OK) << name;
        const double eyeDistance = cv::norm(right - left);
        EXPECT_LT(cv::norm(cv::Point2f(float(record.eyeAX), float(record.eyeAY)) - right), 0.15 * eyeDistance) << name;
        EXPECT_LT(cv::norm(cv::Point2f(float(record.eyeBX), float(record.eyeBY)) - left), 0.15 * eyeDistance) << name;
        // The mouth lies below the eye midpoint, about one eye distance down.
        const cv::Point2f middle = (left + right) * 0.5f;
        EXPECT_NEAR(record.mouthX, middle.x, 0.2 * eyeDistance) << name;
        EXPECT_NEAR(record.mouthY - middle.y, 1.1 * eyeDistance, 0.3 * eyeDistance) << name;
    }
}

TEST(ReadFacePoints, HintsComeBackThroughTheInverseTransform) {
    AnalysisContext context;
    vela::FacePointHints hints;
    hints.eyeB = {200, 100};
    hints.eyeA = {400, 100};
    hints.mouth = {300, 300};
    // The points were given in an image twice the size of the analysed one, shifted by 10.
    hints.transform = (cv::Mat_<double>(2, 3) << 2, 0, 10, 0, 2, 10);
    vela::FacePoints points;
    vela::readFacePoints(context, &hints, points);
    EXPECT_EQ(points.eyeB, cv::Point2f(95, 45));
    EXPECT_EQ(points.eyeA, cv::Point2f(195, 45));
    EXPECT_EQ(points.mouth, cv::Point2f(145, 145));
    EXPECT_EQ(points.midFace, cv::Point2f(0, 0)) << "a mid-face point not given stays (0, 0)";

    // Without hints, the result block's own points.
    context.m_results.m_eyeA = {7, 8};
    context.m_results.m_midFacePoint = {5, 6};
    vela::readFacePoints(context, nullptr, points);
    EXPECT_EQ(points.eyeA, cv::Point2f(7, 8));
    EXPECT_EQ(points.eyeB, cv::Point2f(0, 0));
    EXPECT_EQ(points.midFace, cv::Point2f(5, 6));
}

TEST(WriteResult, DefaultsOfAnEmptyBlock) {
    AnalysisContext context;
    ImageAnalysisResult record = markedRecord();
    vela::writeResult(context, record);
    EXPECT_EQ(record.skinColourOk, 1);
    EXPECT_EQ(record.poseFrontal, 1);
    EXPECT_EQ(record.reserved14, 1);
    EXPECT_EQ(record.reserved15, 0);
    EXPECT_EQ(record.reserved16, 0);
    EXPECT_EQ(record.backgroundBad, 0);
    EXPECT_EQ(record.featureNotFound, 0);
    EXPECT_EQ(record.faceCount, 0);
    EXPECT_EQ(record.cropOutsideRatio, 0.0f);
    EXPECT_EQ(record.contrastGain, 0.0f);
}

TEST(WriteResult, PointsOnlyWithTheFirstEye) {
    // A successful record whose m_eyeA is (0, 0) leaves all six point fields 0.
    AnalysisContext context;
    context.m_faceCount = 2;
    context.m_results.m_eyeB = {11, 12};
    context.m_results.m_mouth = {13, 14};
    ImageAnalysisResult record = markedRecord();
    vela::writeResult(context, record);
    EXPECT_EQ(record.eyeAX, 0);
    EXPECT_EQ(record.eyeAY, 0);
    EXPECT_EQ(record.eyeBX, 0);
    EXPECT_EQ(record.eyeBY, 0);
    EXPECT_EQ(record.mouthX, 0);
    EXPECT_EQ(record.mouthY, 0);
    EXPECT_EQ(record.faceCount, 2);

    context.m_results.m_eyeA = {1, 2};
    vela::writeResult(context, record);
    EXPECT_EQ(record.eyeAX, 1);
    EXPECT_EQ(record.eyeAY, 2);
    EXPECT_EQ(record.eyeBX, 11);
    EXPECT_EQ(record.mouthY, 14);
}

TEST(WriteResult, EveryFlagRule) {
    using namespace vela;
    struct Case {
        uint32_t a, b, c;
        size_t offset;  // the byte under test
        uint8_t value;
    };
#define AT(field) offsetof(ImageAnalysisResult, field)
    const Case cases[] = {
        {0, 0, FC_BACKGROUND, AT(backgroundBad), 1},
        {0, 0, FC_EXPOSURE_RANGE, AT(exposureRangeBad), 1},
        {0, 0, FC_DETAIL_CLASS_A, AT(detailClassA), 1},
        {0, 0, FC_SKIN_COLOUR_BAD, AT(skinColourOk), 0},
        {0, 0, FC_POSE_NOT_FRONTAL, AT(poseFrontal), 0},
        {0, 0, FC_POSE_YAW_A, AT(poseYawA), 0},  // the side bits count only with the pose bit
        {0, 0, FC_POSE_YAW_A | FC_POSE_NOT_FRONTAL, AT(poseYawA), 1},
        {0, 0, FC_POSE_YAW_B | FC_POSE_NOT_FRONTAL, AT(poseYawB), 1},
        {0, 0, FC_POSE_PITCH_A, AT(posePitchA), 0},
        {0, 0, FC_POSE_PITCH_A | FC_POSE_NOT_FRONTAL, AT(posePitchA), 1},
        {0, 0, FC_POSE_PITCH_B | FC_POSE_NOT_FRONTAL, AT(posePitchB), 1},
        {0, 0, FC_GLASSES, AT(glasses), 1},
        {0, 0, FC_GLASSES_HEAVY, AT(glassesHeavy), 0},
        {0, 0, FC_GLASSES_HEAVY | FC_GLASSES, AT(glassesHeavy), 1},
        {0, 0, FC_FEATURE_NOT_FOUND, AT(featureNotFound), 1},
        {FA_EYE_STATE_A0, 0, 0, AT(eyeStateA0), 1},
        {FA_EYE_STATE_A2, 0, 0, AT(eyeStateA2), 1},
        {FA_EYE_STATE_A2 | FA_EYE_STATE_A0, 0, 0, AT(eyeStateA2), 0},
        {FA_EYE_SIDE_TRAINED, 0, 0, AT(eyeSideTrained), 1},
        {FA_EYE_SIDE_MIRRORED, 0, 0, AT(eyeSideMirrored), 1},
        {FA_EYE_SIDE_MIRRORED | FA_EYE_SIDE_TRAINED, 0, 0, AT(eyeSideMirrored), 0},
        {FA_EYE_STATE_B2, 0, 0, AT(eyeStateB2), 1},
        {FA_EYE_STATE_B2 | FA_EYE_STATE_B0, 0, 0, AT(eyeStateB2), 0},
        {FA_EYE_STATE_B0, 0, 0, AT(eyeStateB0), 1},
        {FA_RED_PUPIL, 0, 0, AT(redPupil), 1},
        {FA_EYES_UNRELIABLE, 0, 0, AT(featureNotFound), 0},  // not reported on its own
        {0, FB_MOUTH_PATCH_FLAGGED, 0, AT(mouthPatchFlagged), 1},
        {0, FB_MOUTH_STATE_NOT_FIRST, 0, AT(mouthStateNotFirst), 1},
        {0, FB_MOUTH_STATE_SECOND, 0, AT(mouthStateSecond), 0},
        {0, FB_MOUTH_STATE_SECOND | FB_MOUTH_STATE_NOT_FIRST, 0, AT(mouthStateSecond), 1},
    };
#undef AT
    for (const Case& c : cases) {
        AnalysisContext context;
        context.m_results.m_flagsA = c.a;
        context.m_results.m_flagsB = c.b;
        context.m_results.m_flagsC = c.c;
        ImageAnalysisResult record = markedRecord();
        writeResult(context, record);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
        EXPECT_EQ(bytes[c.offset], c.value) << "flags " << std::hex << c.a << " " << c.b << " " << c.c
                                            << " at offset " << c.offset;
    }
}

}  // namespace
