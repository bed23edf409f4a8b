// Mouth location: the region below the eyes, the window peak with its re-weighting, the flags,
// and whole searches with networks whose answer is fixed.
#include <cmath>

#include <gtest/gtest.h>

#include "detect/mouth_location.h"
#include "detect/search_fixtures.h"

namespace {

using vela_test::constantNetwork;

constexpr float kStep = 0.955f;  // one step of the 3 x 3 Euclidean distance transform

vela::MouthNetworks constantMouthNetworks(float windowBias, float s1, float s2, float s3) {
    vela::MouthNetworks n;
    n.window = constantNetwork({885, 4, 1}, windowBias);
    n.state[0] = constantNetwork({885, 1}, s1);
    n.state[1] = constantNetwork({885, 1}, s2);
    n.state[2] = constantNetwork({885, 1}, s3);
    return n;
}

TEST(MouthRegion, BelowTheEyesScaledToFixedEyeDistance) {
    const vela::MouthRegion r = vela::mouthRegion({200, 100}, {100, 100}, {400, 400});
    EXPECT_DOUBLE_EQ(r.eyeDistance, 100.0);
    // w = 240, h = 150; x0 = 150 - 120, y0 = round(108.8 + 100) - 75.
    EXPECT_EQ(r.region, cv::Rect(30, 134, 240, 150));
    EXPECT_EQ(r.clipped, r.region);
    EXPECT_EQ(r.patchSize, cv::Size(128, 80));
    EXPECT_TRUE(r.searchable);
    // The window centre (x + 30, y + 15) maps back by 1 / s = 1.875.
    EXPECT_EQ(vela::mouthWindowToImage({34, 25}, r), cv::Point(150, 209));
}

TEST(MouthRegion, NoRoomForAWindow) {
    // Coincident eyes: no scale, the region is the point below them.
    vela::MouthRegion r = vela::mouthRegion({100, 100}, {100, 100}, {400, 400});
    EXPECT_FALSE(r.searchable);
    EXPECT_EQ(vela::mouthRegionCentre(r), cv::Point(100, 100));
    // Eyes low in the image: the clipped region (30, 334, 240, 46) gives a patch 25 high.
    r = vela::mouthRegion({200, 300}, {100, 300}, {400, 380});
    EXPECT_EQ(r.clipped, cv::Rect(30, 334, 240, 46));
    EXPECT_EQ(r.patchSize, cv::Size(128, 25));
    EXPECT_FALSE(r.searchable);
    EXPECT_EQ(vela::mouthRegionCentre(r), cv::Point(150, 357));
    // A region wholly outside the image stands for the whole image.
    r = vela::mouthRegion({200, 600}, {100, 600}, {400, 400});
    EXPECT_EQ(r.clipped, cv::Rect(0, 0, 400, 400));
    EXPECT_TRUE(r.searchable);
}

TEST(FindWindowPeak, EmptyMapAndSingleBlobs) {
    float score = -1;
    EXPECT_EQ(vela::findWindowPeak(score, cv::Mat::zeros(20, 30, CV_8UC1)), cv::Point(-1, -1));
    EXPECT_EQ(score, 0.0f);

    // A 5 x 5 blob is 3 steps deep: confidence 3 * 0.955 / 6, its centre returned.
    cv::Mat map = cv::Mat::zeros(20, 30, CV_8UC1);
    map(cv::Rect(10, 5, 5, 5)).setTo(255);
    EXPECT_EQ(vela::findWindowPeak(score, map), cv::Point(12, 7));
    EXPECT_NEAR(score, 3 * kStep / 6, 1e-6);

    // A blob at least 6 deep gives confidence 1.
    map = cv::Mat::zeros(30, 30, CV_8UC1);
    map(cv::Rect(5, 5, 20, 20)).setTo(255);
    vela::findWindowPeak(score, map);
    EXPECT_EQ(score, 1.0f);
}

TEST(FindWindowPeak, TwoBlobsOnlyTheDeepestIsReweighted) {
    // Blob A: a 9 x 9 square (5 steps deep) with a long 3-pixel-high tail that pulls its
    // centroid ~90 pixels away; re-weighted, the square is worth nearly nothing and the tail's
    // middle about 2 steps. Blob B: a 5 x 5 square, 3 steps deep, not re-weighted, wins.
    cv::Mat map = cv::Mat::zeros(40, 260, CV_8UC1);
    map(cv::Rect(2, 10, 9, 9)).setTo(255);
    map(cv::Rect(11, 13, 200, 3)).setTo(255);
    map(cv::Rect(230, 30, 5, 5)).setTo(255);
    float score = 0;
    EXPECT_EQ(vela::findWindowPeak(score, map), cv::Point(232, 32));
    EXPECT_NEAR(score, 5 * kStep / 6, 1e-5) << "the confidence is the depth before re-weighting";

    // Without blob B the answer lies in A's tail near its centroid, not in its deep square.
    map(cv::Rect(230, 30, 5, 5)).setTo(0);
    const cv::Point p = vela::findWindowPeak(score, map);
    EXPECT_EQ(p.y, 14);
    EXPECT_GT(p.x, 60);
}

TEST(MouthFlags, StatesAndConfidence) {
    struct Case {
        float r1, r2, r3;
        bool notFirst, second;
    };
    const Case cases[] = {
        {0.5f, 0.1f, 0.2f, false, false},  // neutral first
        {0.5f, 0.5f, 0.2f, true, false},   // tie counts as not strictly higher
        {0.1f, 0.5f, 0.2f, true, true},    // smiling
        {0.1f, 0.2f, 0.5f, true, false},   // open
        {0.1f, 0.5f, 0.5f, true, false},
    };
    for (const Case& c : cases) {
        vela::FaceGeometry r;
        const float responses[3] = {c.r1, c.r2, c.r3};
        vela::setMouthStateFlags(responses, r);
        EXPECT_EQ((r.m_flagsB & vela::FB_MOUTH_STATE_NOT_FIRST) != 0, c.notFirst) << c.r1 << " " << c.r2 << " " << c.r3;
        EXPECT_EQ((r.m_flagsB & vela::FB_MOUTH_STATE_SECOND) != 0, c.second) << c.r1 << " " << c.r2 << " " << c.r3;
    }
    vela::FaceGeometry r;
    vela::setMouthConfidenceFlag(0.5f, r);
    EXPECT_EQ(r.m_flagsC & vela::FC_FEATURE_NOT_FOUND, 0u) << "confidence exactly 0.5 passes";
    vela::setMouthConfidenceFlag(std::nextafter(0.5f, 0.0f), r);
    EXPECT_TRUE(r.m_flagsC & vela::FC_FEATURE_NOT_FOUND);
}

TEST(LocateMouth, EveryWindowAcceptedFindsTheMiddleOfTheRegion) {
    const vela::ImageSource source(vela_test::noiseImage({400, 400}, 11));
    const vela::MouthNetworks smiling = constantMouthNetworks(1.0f, 0.0f, 0.5f, 0.0f);
    vela::FaceGeometry r;
    r.m_eyeA = {200, 100};
    r.m_eyeB = {100, 100};
    float score = 0;
    vela::locateMouth(score, source, r, smiling);
    EXPECT_EQ(score, 1.0f);
    EXPECT_EQ(r.m_mouthScore, 1.0f);
    EXPECT_EQ(r.m_flagsC & vela::FC_FEATURE_NOT_FOUND, 0u);
    // The region is (30, 134, 240, 150): its middle is (150, 209).
    EXPECT_NEAR(r.m_mouth.x, 150, 20);
    EXPECT_NEAR(r.m_mouth.y, 209, 15);
    EXPECT_TRUE(r.m_flagsB & vela::FB_MOUTH_STATE_NOT_FIRST);
    EXPECT_TRUE(r.m_flagsB & vela::FB_MOUTH_STATE_SECOND);

    vela::FaceGeometry neutral = {};
    neutral.m_eyeA = {200, 100};
    neutral.m_eyeB = {100, 100};
    vela::locateMouth(score, source, neutral, constantMouthNetworks(1.0f, 0.5f, 0.0f, 0.0f));
    EXPECT_EQ(neutral.m_flagsB, 0u);
    EXPECT_EQ(neutral.m_mouth, r.m_mouth);
}

TEST(LocateMouth, NoWindowAcceptedGivesTheCentreOfTheSearchArea) {
    const vela::ImageSource source(vela_test::noiseImage({400, 400}, 11));
    vela::FaceGeometry r;
    r.m_eyeA = {200, 100};
    r.m_eyeB = {100, 100};
    float score = -1;
    vela::locateMouth(score, source, r, constantMouthNetworks(-1.0f, 0.5f, 0.0f, 0.0f));
    // W = 68, H = 50: (34 + 30, 25 + 15) * 1.875 from (30, 134).
    EXPECT_EQ(r.m_mouth, cv::Point(150, 209));
    EXPECT_EQ(score, 0.0f);
    EXPECT_EQ(r.m_mouthScore, 0.0f);
    EXPECT_TRUE(r.m_flagsC & vela::FC_FEATURE_NOT_FOUND);
    EXPECT_EQ(r.m_flagsB, 0u) << "no state network runs";
}

TEST(LocateMouth, NoRoomForAWindowSkipsTheSearch) {
    const vela::ImageSource source(vela_test::noiseImage({400, 380}, 11));
    const vela::MouthNetworks unused;  // empty networks: any use would raise
    struct Case {
        cv::Point eyeA, eyeB, mouth;
    };
    const Case cases[] = {
        {{100, 100}, {100, 100}, {100, 100}},  // coincident eyes
        {{200, 300}, {100, 300}, {150, 357}},  // the clipped patch is 128 x 25
    };
    for (const Case& c : cases) {
        vela::FaceGeometry r;
        r.m_eyeA = c.eyeA;
        r.m_eyeB = c.eyeB;
        r.m_mouthScore = 0.7f;
        float score = -1;
        vela::locateMouth(score, source, r, unused);
        EXPECT_EQ(r.m_mouth, c.mouth);
        EXPECT_EQ(score, 0.0f);
        EXPECT_EQ(r.m_mouthScore, 0.0f);
        EXPECT_TRUE(r.m_flagsC & vela::FC_FEATURE_NOT_FOUND);
        EXPECT_EQ(r.m_flagsB, 0u);
    }
}

}  // namespace
