// Feature extraction and decisions of the learned checks (head pose, glasses, face texture, eye
// appearance, mouth patch): the parts that do not depend on trained weights.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "quality/eye_appearance.h"
#include "features/face_bands.h"
#include "quality/face_texture.h"
#include "quality/glasses.h"
#include "quality/head_pose.h"
#include "quality/mouth_patch.h"

namespace vela {
namespace {

// ---- band geometry ----------------------------------------------------------------------------

TEST(FaceBands, BandsFollowTheFaceBoxWithTheirOwnRounding) {
    struct Case {
        cv::Rect face, upper, central, eye, centre;
    };
    const Case cases[] = {
        // Odd height: h / 2 rounds down; 101 * 0.136 = 13.74 truncates to 13 in both bands.
        {{10, 20, 101, 101}, {10, 33, 101, 50}, {35, 20, 50, 101}, {10, 33, 101, 50}, {35, 46, 50, 25}},
        // The pose band truncates h * 0.136 + y as one value, the glasses band only the product:
        // above the image they differ (-3.2 -> -3 against -10 + 6 = -4).
        {{0, -10, 50, 50}, {0, -3, 50, 25}, {12, -10, 25, 50}, {0, -4, 50, 25}, {12, 3, 25, 12}},
        // Centre band halves round to even: 0.25 * 10 = 2.5 -> 2, 0.261 * 10 = 2.61 -> 3.
        {{0, 0, 10, 10}, {0, 1, 10, 5}, {2, 0, 5, 10}, {0, 1, 10, 5}, {2, 3, 5, 2}},
        // Width 7: w / 4 = 1, w / 2 = 3; round(3.5) = 4, round(1.75) = 2.
        {{100, 200, 7, 7}, {100, 200, 7, 3}, {101, 200, 3, 7}, {100, 200, 7, 3}, {102, 202, 4, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "face " << c.face);
        EXPECT_EQ(poseUpperBand(c.face), c.upper);
        EXPECT_EQ(poseCentralBand(c.face), c.central);
        EXPECT_EQ(glassesEyeBand(c.face), c.eye);
        EXPECT_EQ(glassesCentreBand(c.face), c.centre);
    }
}

TEST(FaceBands, ABandReachingOutsideIsClippedAndOneFullyOutsideGivesNothing) {
    // Left 50 columns dark, the rest bright: the part of a band inside the image is all dark.
    cv::Mat image(100, 200, CV_8UC3, cv::Scalar::all(200));
    image.colRange(0, 50).setTo(cv::Scalar::all(10));
    const ImageSource source(image);

    const cv::Mat clipped = bandPatch(source, cv::Rect(-50, -20, 100, 60), kPoseUpperPatch);
    ASSERT_EQ(clipped.size(), kPoseUpperPatch);
    EXPECT_EQ(clipped.type(), CV_8UC3);
    double lowest = 0, highest = 0;
    cv::minMaxIdx(clipped.reshape(1), &lowest, &highest);
    EXPECT_EQ(highest, 10);

    EXPECT_TRUE(bandPatch(source, cv::Rect(-60, 0, 50, 50), kPoseUpperPatch).empty());
    EXPECT_TRUE(bandPatch(source, cv::Rect(0, 100, 50, 50), kPoseUpperPatch).empty());
    // A band of zero width must not be mistaken for the whole image.
    EXPECT_TRUE(bandPatch(source, cv::Rect(10, 10, 0, 50), kPoseUpperPatch).empty());
}

TEST(HeadPose, AnswersMakeTheirBits) {
    struct Case {
        int side, mirrored, a, b;
        uint32_t flags;
    };
    const uint32_t nf = FC_POSE_NOT_FRONTAL;
    const Case cases[] = {
        {0, 0, 0, 0, 0},                                     // frontal
        {1, -1, 0, 0, FC_POSE_YAW_A | nf},                   // unmirrored accepted: mirror not tested
        {1, 1, 0, 0, FC_POSE_YAW_A | nf},                    // never both yaw bits
        {0, 1, 0, 0, FC_POSE_YAW_B | nf},
        {0, 0, 1, 1, 0},                                     // A and B agree: nothing
        {0, 0, 1, 0, FC_POSE_PITCH_A | nf},
        {0, 0, 0, 1, FC_POSE_PITCH_B | nf},
        {0, 1, 0, 1, FC_POSE_YAW_B | FC_POSE_PITCH_B | nf},  // one side bit and one vertical bit
        {-1, -1, -1, -1, 0},                                 // bands outside the image
    };
    for (const Case& c : cases) {
        PoseAnswers answers;
        answers.side = c.side;
        answers.sideMirrored = c.mirrored;
        answers.pitchA = c.a;
        answers.pitchB = c.b;
        EXPECT_EQ(poseFlags(answers), c.flags) << c.side << c.mirrored << c.a << c.b;
    }
}

TEST(HeadPose, BandFeaturesAreOneWindowOfNineBinHog) {
    cv::Mat patch(32, 64, CV_8UC3);
    cv::randu(patch, 0, 256);
    EXPECT_EQ(poseFeatures(patch).size(), cv::Size(756, 1));
    cv::Mat tall(64, 32, CV_8UC3);
    cv::randu(tall, 0, 256);
    const cv::Mat row = poseFeatures(tall);
    ASSERT_EQ(row.size(), cv::Size(756, 1));
    // Blocks are L2-Hys normalised: each 36-value block has (nearly) unit length.
    for (int block = 0; block < 21; ++block)
        EXPECT_NEAR(cv::norm(row.colRange(36 * block, 36 * block + 36)), 1.0, 0.01) << block;
}

// ---- glasses ----------------------------------------------------------------------------------

TEST(Glasses, TheRowHoldsHogThenColourCountersScaledByTheHogMean) {
    // Left half BGR (10, 100, 250), right half (40, 130, 200): each channel fills two bins.
    cv::Mat patch(32, 64, CV_8UC3, cv::Scalar(10, 100, 250));
    patch.colRange(32, 64).setTo(cv::Scalar(40, 130, 200));
    const cv::Mat row = glassesFeatureRow(patch);
    ASSERT_EQ(row.size(), cv::Size(kGlassesRowValues, 1));

    std::vector<float> hog;
    glassesHogDescriptor().compute(patch, hog);
    ASSERT_EQ(hog.size(), size_t(kGlassesHogValues));
    for (int i = 0; i < kGlassesHogValues; ++i) ASSERT_EQ(row.at<float>(i), hog[i]) << i;

    // 6144 pixels counted over 24 counters: c = 256. Each half is 1024 pixels.
    double hogMean = 0;
    for (float v : hog) hogMean += v;
    hogMean /= kGlassesHogValues;
    ASSERT_GT(hogMean, 0);
    const float half = float(1024 * (hogMean / 256.0));
    std::vector<float> expected(24, 0.0f);
    expected[0 + 10 / 32] = half;   // B 10
    expected[0 + 40 / 32] = half;   // B 40
    expected[8 + 100 / 32] = half;  // G 100
    expected[8 + 130 / 32] = half;  // G 130
    expected[16 + 250 / 32] = half; // R 250
    expected[16 + 200 / 32] = half; // R 200
    for (int i = 0; i < 24; ++i) EXPECT_FLOAT_EQ(row.at<float>(kGlassesHogValues + i), expected[i]) << i;
}

TEST(Glasses, StretchUsesTheRangeOverAllChannelsAndLeavesAFlatPatchAlone) {
    cv::Mat patch(32, 64, CV_8UC3, cv::Scalar(50, 75, 150));
    const cv::Mat stretched = stretchContrast(patch);
    // min 50, max 150: a = 2.55, offset -127.5; 75 -> 63.75 -> 64.
    EXPECT_EQ(stretched.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 64, 255));

    const cv::Mat flat(32, 64, CV_8UC3, cv::Scalar::all(77));
    const cv::Mat same = stretchContrast(flat);
    EXPECT_EQ(cv::norm(same, flat, cv::NORM_INF), 0);
}

TEST(Glasses, HsvHistogramRunsHueSlowestValueFastest) {
    struct Case {
        cv::Scalar bgr;
        int index;  // 16 * hue bin + 4 * saturation bin + value bin
    };
    const Case cases[] = {
        {{0, 0, 255}, 0 * 16 + 3 * 4 + 3},   // red: H 0, S 255, V 255
        {{0, 255, 0}, 3 * 16 + 3 * 4 + 3},   // green: H 60
        {{255, 0, 0}, 6 * 16 + 3 * 4 + 3},   // blue: H 120
        {{128, 128, 128}, 0 * 16 + 0 + 2},   // grey: S 0, V 128
        {{0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        const cv::Mat patch(32, 64, CV_8UC3, c.bgr);
        const cv::Mat histogram = hsvHistogram(patch);
        ASSERT_EQ(histogram.size(), cv::Size(144, 1));
        EXPECT_EQ(histogram.at<float>(c.index), 2048.0f) << c.bgr;
        EXPECT_EQ(cv::sum(histogram)[0], 2048.0) << c.bgr;
    }
}

TEST(Glasses, HiddenEyesRowIsScaledHistogramOfTheStretchedPatchThenItsHog) {
    // Red and dark grey halves: stretched over 0..255 the grey (20) becomes black.
    cv::Mat patch(32, 64, CV_8UC3, cv::Scalar(20, 20, 255));
    patch.colRange(0, 32).setTo(cv::Scalar::all(20));
    const cv::Mat row = hiddenEyesFeatureRow(patch);
    ASSERT_EQ(row.size(), cv::Size(kHiddenEyesRowValues, 1));
    EXPECT_FLOAT_EQ(row.at<float>(0), 1024 * 0.05f);       // black
    EXPECT_FLOAT_EQ(row.at<float>(15), 1024 * 0.05f);      // red
    EXPECT_FLOAT_EQ(float(cv::sum(row.colRange(0, 144))[0]), 2048 * 0.05f);

    std::vector<float> hog;
    glassesHogDescriptor().compute(stretchContrast(patch), hog);
    for (int i = 0; i < kGlassesHogValues; ++i) ASSERT_EQ(row.at<float>(144 + i), hog[i]) << i;
}

TEST(Glasses, ClassesSetTheirBitsAndTheSecondStageRunsOnlyForOneAndTwo) {
    EXPECT_EQ(glassesFlagsC(0), 0u);
    EXPECT_EQ(glassesFlagsC(1), uint32_t(FC_GLASSES));
    EXPECT_EQ(glassesFlagsC(2), uint32_t(FC_GLASSES | FC_GLASSES_HEAVY));
    EXPECT_EQ(glassesFlagsC(3), uint32_t(FC_GLASSES | FC_GLASSES_HEAVY | FC_FEATURE_NOT_FOUND));
    EXPECT_EQ(glassesFlagsA(3), uint32_t(FA_EYES_UNRELIABLE));
    EXPECT_EQ(glassesFlagsC(-1) | glassesFlagsA(-1) | glassesFlagsA(2) | glassesFlagsC(4), 0u);

    // Classes 0 and 3 decide without looking: an empty image does not matter.
    const ImageSource nothing;
    GlassesClass none;
    none.m_class = 0;
    none.m_hidden = 1;
    none.confirmHiddenEyes(nothing, cv::Rect(0, 0, 100, 100));
    EXPECT_EQ(none.m_hidden, 0);
    GlassesClass hidden;
    hidden.m_class = 3;
    hidden.confirmHiddenEyes(nothing, cv::Rect(0, 0, 100, 100));
    EXPECT_EQ(hidden.m_hidden, 1);
}

// ---- face texture -----------------------------------------------------------------------------

TEST(FaceTexture, AUniformFaceHasLabelOneAtEveryLevel) {
    const cv::Mat face(512, 512, CV_8UC1, cv::Scalar(90));
    const TextureFeatures features = textureFeatures(face);
    ASSERT_EQ(features.multiScale.size(), cv::Size(kTextureMultiScaleValues, 1));
    ASSERT_EQ(features.spatial.size(), cv::Size(kTextureSpatialValues, 1));
    // Level i has m = (s - 2)^2 labels (s = 512, 256, 128, 64); its bin 1 holds m single-precision
    // additions of 1 / m, which drift from 1 (by 0.004 at level 0).
    std::vector<float> expected(kTextureMultiScaleValues, 0.0f);
    for (int level = 0, side = 512; level < 4; ++level, side /= 2) {
        const int m = (side - 2) * (side - 2);
        const float share = 1.0f / float(m);
        for (int k = 0; k < m; ++k) expected[59 * level + 1] += share;
    }
    for (int i = 0; i < kTextureMultiScaleValues; ++i) EXPECT_EQ(features.multiScale.at<float>(i), expected[i]) << i;
    // Ten cells (nine of level 3, one of level 4), each all in bin 1.
    for (int i = 0; i < kTextureSpatialValues; ++i)
        EXPECT_NEAR(features.spatial.at<float>(i), i % 59 == 1 ? 1.0f : 0.0f, 1e-5f) << i;
}

TEST(FaceTexture, ColourFaceIsDescribedAsItsGreyVersionAndScoresMapToUnitRange) {
    cv::Mat colour(512, 512, CV_8UC3);
    cv::randu(colour, 0, 256);
    cv::GaussianBlur(colour, colour, cv::Size(5, 5), 1.5);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    const TextureFeatures a = textureFeatures(colour), b = textureFeatures(grey);
    EXPECT_EQ(cv::norm(a.multiScale, b.multiScale, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(a.spatial, b.spatial, cv::NORM_INF), 0);

    EXPECT_EQ(textureUnitScore(-1.0f), 0.0f);
    EXPECT_EQ(textureUnitScore(1.0f), 1.0f);
    EXPECT_EQ(textureUnitScore(0.0f), 0.5f);
}

// ---- eye appearance ---------------------------------------------------------------------------

// Blue = column, green = row: a ramp on which linear interpolation is exact.
cv::Mat rampImage(cv::Size size) {
    cv::Mat image(size, CV_8UC3);
    for (int r = 0; r < size.height; ++r)
        for (int c = 0; c < size.width; ++c) image.at<cv::Vec3b>(r, c) = cv::Vec3b(uchar(c), uchar(r), 0);
    return image;
}

TEST(EyeAppearance, EyesHundredPixelsApartGiveUprightPatchesCentredOnTheEyes) {
    const ImageSource source(rampImage(cv::Size(256, 120)));
    cv::Mat patchA, patchB;
    ASSERT_TRUE(cutEyePatches(source, cv::Point(200, 60), cv::Point(100, 60), kEyePatchSize, patchA, patchB));
    ASSERT_EQ(patchB.size(), kEyePatchSize);
    ASSERT_EQ(patchA.size(), kEyePatchSize);
    // s = 1: the corners (0, 0), (63, 0), (0, 31) sit at E + (-32, -16), (+32, -16), (-32, +16),
    // so a patch pixel (x, y) shows E + (-32 + x * 64 / 63, -16 + y * 32 / 31).
    for (int y : {0, 15, 31}) {
        for (int x : {0, 31, 32, 63}) {
            const double ix = -32 + x * 64.0 / 63, iy = -16 + y * 32.0 / 31;
            EXPECT_NEAR(patchB.at<cv::Vec3b>(y, x)[0], 100 + ix, 0.6) << x << "," << y;
            EXPECT_NEAR(patchB.at<cv::Vec3b>(y, x)[1], 60 + iy, 0.6) << x << "," << y;
            EXPECT_NEAR(patchA.at<cv::Vec3b>(y, x)[0], 200 + ix, 0.6) << x << "," << y;
        }
    }
}

TEST(EyeAppearance, PatchesFollowTheEyeLineAndScaleWithTheEyeDistance) {
    // A tilted pair 200 px apart: s = 0.5, the patch spans 128 x 64 image pixels along the line.
    const cv::Mat image = rampImage(cv::Size(256, 256));
    const ImageSource source(image);
    const cv::Point eyeB(40, 40), eyeA(40 + 120, 40 + 160);  // distance 200
    cv::Mat patchA, patchB;
    ASSERT_TRUE(cutEyePatches(source, eyeA, eyeB, kEyePatchSize, patchA, patchB));
    const cv::Point2f u(0.6f, 0.8f), n(-0.8f, 0.6f);
    for (const cv::Point& p : {cv::Point(0, 0), cv::Point(63, 0), cv::Point(0, 31), cv::Point(40, 20)}) {
        const float along = -64 + p.x * 128.0f / 63, across = -32 + p.y * 64.0f / 31;
        const cv::Point2f at = cv::Point2f(eyeA) + along * u + across * n;
        if (at.x < 0 || at.y < 0 || at.x > 255 || at.y > 255) continue;
        EXPECT_NEAR(patchA.at<cv::Vec3b>(p)[0], at.x, 1.0) << p;
        EXPECT_NEAR(patchA.at<cv::Vec3b>(p)[1], at.y, 1.0) << p;
    }
}

TEST(EyeAppearance, CoincidentEyesCutNothing) {
    const ImageSource source(rampImage(cv::Size(64, 64)));
    cv::Mat patchA, patchB;
    EXPECT_FALSE(cutEyePatches(source, cv::Point(30, 30), cv::Point(30, 30), kEyePatchSize, patchA, patchB));
    EXPECT_TRUE(patchA.empty());
    EXPECT_TRUE(patchB.empty());
}

TEST(EyeAppearance, MirrorFeatureIsTheFeatureOfTheMirroredFace) {
    cv::Mat left(32, 64, CV_8UC3), right(32, 64, CV_8UC3);
    cv::randu(left, 0, 256);
    cv::randu(right, 0, 256);
    const EyePairFeatures features = eyePairHog(left, right);
    ASSERT_EQ(features.face.size(), cv::Size(kEyePairHogValues, 1));
    cv::Mat flippedLeft, flippedRight;
    cv::flip(left, flippedLeft, 1);
    cv::flip(right, flippedRight, 1);
    // In the mirrored face the right eye's mirror image becomes eye B.
    const EyePairFeatures mirrored = eyePairHog(flippedRight, flippedLeft);
    EXPECT_EQ(cv::norm(features.mirror, mirrored.face, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(features.face, mirrored.mirror, cv::NORM_INF), 0);
}

TEST(EyeAppearance, PupilWindowMovesOntoTheWeightedCentreOnce) {
    struct Case {
        cv::Rect blob;    // dark pixels in a grey-128 patch (none: every weight 0)
        cv::Point start;
        cv::Point moved;
    };
    const Case cases[] = {
        {cv::Rect(), {24, 8}, {24, 8}},             // all weights 0: the window stays
        {cv::Rect(34, 18, 4, 4), {24, 8}, {28, 12}},  // centroid (35.5, 19.5)
        {cv::Rect(40, 20, 4, 4), {24, 8}, {24, 8}},   // outside the window: not seen
        {cv::Rect(60, 28, 2, 2), {46, 14}, {48, 16}}, // pulled past the patch: kept inside
        {cv::Rect(30, 14, 4, 4), {20, 4}, {24, 8}},   // centred on (31.5, 15.5) from elsewhere
    };
    for (const Case& c : cases) {
        cv::Mat patch(32, 64, CV_8UC3, cv::Scalar::all(128));
        if (c.blob.area() > 0) patch(c.blob).setTo(cv::Scalar::all(0));
        cv::Rect window(c.start, cv::Size(16, 16));
        centrePupilWindow(window, patch);
        EXPECT_EQ(window, cv::Rect(c.moved, cv::Size(16, 16))) << c.blob;
    }
    // Red without darkness counts too: R - G = 100, grey 128 elsewhere.
    cv::Mat patch(32, 64, CV_8UC3, cv::Scalar::all(128));
    cv::Mat redSpot = patch(cv::Rect(36, 10, 4, 4));
    redSpot.setTo(cv::Scalar(0, 0, 0));
    redSpot.setTo(cv::Scalar(100, 100, 200));  // grey about 129, R - G = 100
    cv::Rect window(24, 8, 16, 16);
    centrePupilWindow(window, patch);
    EXPECT_EQ(window.tl(), cv::Point(30, 4));
}

TEST(EyeAppearance, RednessRowPlacesWindowBThenWindowA) {
    const cv::Mat patchB(32, 64, CV_8UC3, cv::Scalar(10, 20, 200));  // R-B 190, R-G 180
    const cv::Mat patchA(32, 64, CV_8UC3, cv::Scalar(90, 60, 70));   // R-B -20, R-G 10
    const cv::Mat row = pupilRedness(patchB, patchA);
    ASSERT_EQ(row.size(), cv::Size(kPupilRednessValues, 1));
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 32; ++c) {
            const int i = r * 32 + c;
            ASSERT_EQ(row.at<float>(i), c < 16 ? 190.0f : -20.0f) << i;
            ASSERT_EQ(row.at<float>(512 + i), c < 16 ? 180.0f : 10.0f) << i;
        }
    }
}

TEST(EyeAppearance, AnswersMakeTheirBits) {
    EXPECT_EQ(eyeAppearanceFlags(1, 0, 0, 1, 0.5f), 0u);
    EXPECT_EQ(eyeAppearanceFlags(1, 1, 1, 1, 0.0f), 0u);  // equal side answers, decision 0
    EXPECT_EQ(eyeAppearanceFlags(0, 1, 0, 1, 1), uint32_t(FA_EYE_STATE_A0 | FA_EYE_SIDE_TRAINED));
    EXPECT_EQ(eyeAppearanceFlags(2, 0, 1, 0, 1), uint32_t(FA_EYE_STATE_A2 | FA_EYE_SIDE_MIRRORED | FA_EYE_STATE_B0));
    EXPECT_EQ(eyeAppearanceFlags(1, 0, 0, 2, -0.1f), uint32_t(FA_EYE_STATE_B2 | FA_RED_PUPIL));
}

// ---- mouth patch ------------------------------------------------------------------------------

TEST(MouthPatch, RectangleIsSizedByTheEyeDistanceAndMovedInwardsAtTheEdges) {
    struct Case {
        cv::Point mouth;
        int eyeDistance;
        cv::Size image;
        cv::Rect rect;
    };
    const Case cases[] = {
        {{300, 300}, 100, {640, 480}, {220, 260, 160, 80}},  // 160 x 80 around the mouth
        {{300, 300}, 101, {640, 480}, {220, 260, 162, 81}},  // 80.8 -> 80, 161.6 -> 162, 40.4 -> 40
        {{190, 140}, 100, {200, 150}, {40, 70, 160, 80}},    // right and bottom edge: moved in
        {{10, 10}, 100, {200, 150}, {0, 0, 160, 80}},        // left and top edge
        {{100, 75}, 300, {200, 150}, {0, 0, 200, 150}},      // larger than the image: the image
        {{50, 50}, 0, {200, 150}, {50, 50, 0, 0}},           // eyes in one column: empty
    };
    for (const Case& c : cases) EXPECT_EQ(mouthRect(c.mouth, c.eyeDistance, c.image), c.rect) << c.mouth;
}

TEST(MouthPatch, PatchAndFeaturesComeFromTheRectangle) {
    cv::Mat image(150, 200, CV_8UC3, cv::Scalar::all(30));
    const ImageSource source(image);
    AnalysisResults results;
    results.m_eyeA = cv::Point(150, 40);
    results.m_eyeB = cv::Point(50, 40);
    results.m_mouth = cv::Point(190, 140);
    const cv::Mat patch = mouthPatch(source, results);
    EXPECT_EQ(patch.size(), kMouthPatchSize);
    EXPECT_EQ(mouthFeatures(source, results).size(), cv::Size(756, 1));

    results.m_eyeA.x = results.m_eyeB.x;  // no horizontal eye distance: nothing to cut
    EXPECT_TRUE(mouthPatch(source, results).empty());
    EXPECT_TRUE(mouthFeatures(source, results).empty());

    results.m_eyeA.x = 150;
    results.m_mouth = cv::Point(0, 0);  // no mouth located: nothing to cut either
    EXPECT_TRUE(mouthPatch(source, results).empty());
}

}  // namespace
}  // namespace vela
