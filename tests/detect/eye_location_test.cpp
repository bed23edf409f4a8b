// Eye location: the priors, the triple choice, the template estimates, the mapping back to the
// image, the flags, and whole searches with networks whose answer is fixed.
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detect/eye_location.h"
#include "detect/search_fixtures.h"

namespace {

using vela_test::constantNetwork;

using vela::MAP_PEAK;

MAP_PEAK peakAt(int x, int y, float weight) {
    MAP_PEAK p;
    p.seed = p.best = cv::Point(x, y);
    p.value = 1;
    p.weight = weight;
    return p;
}

vela::EyeNetworks constantEyeNetworks(float eyeBias, float midFaceBias) {
    vela::EyeNetworks n;
    n.eyeWindow = constantNetwork({885, 5, 1}, eyeBias);
    n.midFace = constantNetwork({708, 2, 1}, midFaceBias);
    return n;
}

TEST(GaussianWindow, ValuesFromBothFactors) {
    const cv::Mat w = vela::gaussianWindow({5, 3}, {2.0f, 1.0f}, {1.0f, 2.0f});
    ASSERT_EQ(w.type(), CV_32FC1);
    ASSERT_EQ(w.size(), cv::Size(5, 3));
    EXPECT_FLOAT_EQ(w.at<float>(1, 2), 1.0f);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_NEAR(w.at<float>(y, x), std::exp(-(x - 2.0) * (x - 2.0) / 2.0) * std::exp(-(y - 1.0) * (y - 1.0) / 8.0),
                        1e-6)
                << x << "," << y;
}

TEST(Priors, MidFaceAndEyePriorsPeakWhereTheFaceTemplatePutsThePoints) {
    const cv::Mat mid = vela::midFacePrior();
    ASSERT_EQ(mid.size(), cv::Size(216, 216));
    cv::Point at;
    cv::minMaxLoc(mid, nullptr, nullptr, nullptr, &at);
    EXPECT_EQ(at, cv::Point(108, 140));

    const cv::Mat eyes = vela::eyePrior();
    ASSERT_EQ(eyes.size(), cv::Size(269, 269));
    EXPECT_FLOAT_EQ(eyes.at<float>(104, 84), 1.0f);
    EXPECT_FLOAT_EQ(eyes.at<float>(104, 184), 1.0f);
    // Zero outside the two windows (36, 31, 96, 146) and (136, 31, 96, 146).
    for (const cv::Point& outside : {cv::Point(35, 104), cv::Point(132, 104), cv::Point(135, 104),
                                     cv::Point(232, 104), cv::Point(84, 30), cv::Point(84, 177)})
        EXPECT_EQ(eyes.at<float>(outside), 0.0f) << outside;
    const double corner = std::exp(-48.0 * 48.0 / (2 * 48.42 * 48.42)) * std::exp(-73.0 * 73.0 / (2 * 48.42 * 48.42));
    EXPECT_NEAR(eyes.at<float>(31, 36), corner, 1e-6);
    EXPECT_NEAR(eyes.at<float>(31, 136), corner, 1e-6);
}

TEST(EyeWindowCentre, RightRegionIsMirrored) {
    EXPECT_EQ(vela::eyeWindowCentre({0, 0}, false), cv::Point(30, 31));
    EXPECT_EQ(vela::eyeWindowCentre({0, 0}, true), cv::Point(237, 31));
    EXPECT_EQ(vela::eyeWindowCentre({103, 144}, true), cv::Point(134, 175));
}

TEST(EyeConfidence, FromTheBestWeight) {
    EXPECT_EQ(vela::eyeConfidence(2.0f), 0.0f);
    EXPECT_EQ(vela::eyeConfidence(5.0f), 0.5f);
    EXPECT_EQ(vela::eyeConfidence(8.0f), 1.0f);
    EXPECT_EQ(vela::eyeConfidence(100.0f), 1.0f);
    EXPECT_EQ(vela::eyeConfidence(0.0f), 0.0f);
}

TEST(EyeFlags, ConfidenceExactlyHalfPasses) {
    struct Case {
        float left, right;
        bool glassesHit;
        bool notFound, unreliable;
    };
    const float justBelow = std::nextafter(0.5f, 0.0f);
    const Case cases[] = {
        {0.5f, 0.5f, false, false, false},  {justBelow, 0.5f, false, true, true}, {0.5f, justBelow, false, true, true},
        {1.0f, 1.0f, true, false, true},    {0.0f, 0.0f, true, true, true},
    };
    for (const Case& c : cases) {
        vela::FaceGeometry r;
        r.m_flagsC = vela::FC_GLASSES;  // present bits stay
        vela::setEyeFlags(c.left, c.right, c.glassesHit, r);
        EXPECT_EQ((r.m_flagsC & vela::FC_FEATURE_NOT_FOUND) != 0, c.notFound) << c.left << " " << c.right;
        EXPECT_EQ((r.m_flagsA & vela::FA_EYES_UNRELIABLE) != 0, c.unreliable) << c.left << " " << c.right;
        EXPECT_TRUE(r.m_flagsC & vela::FC_GLASSES);
    }
    EXPECT_EQ(vela::eyeConfidence(5.0f), 0.5f) << "a best weight of 5 gives exactly the threshold";
}

TEST(TripleChoice, ScoreIsTheWeightSumWhenTheMidFacePointIsCentred) {
    EXPECT_FLOAT_EQ(vela::tripleScore(peakAt(84, 104, 3), peakAt(184, 104, 4), peakAt(134, 174, 1)), 8.0f);
    // a = 0: the mid-face point sits on the left eye.
    EXPECT_EQ(vela::tripleScore(peakAt(84, 104, 3), peakAt(184, 104, 4), peakAt(84, 104, 1)), 0.0f);
    // Unequal distances lower the score: a = 100^2, b = 50^2 -> 2 * 5000 / 12500 = 0.8.
    EXPECT_NEAR(vela::tripleScore(peakAt(0, 0, 1), peakAt(150, 0, 1), peakAt(100, 0, 1)), 3 * 0.8f, 1e-5);
}

TEST(TripleChoice, EqualScoresKeepTheFirstAndZeroScoresKeepTheFirstElements) {
    // Two left candidates mirrored about the mid-face point's vertical: equal scores, the
    // first in list order stays.
    const std::vector<MAP_PEAK> left = {peakAt(80, 100, 2), peakAt(80, 120, 2)};
    const std::vector<MAP_PEAK> right = {peakAt(180, 110, 2)};
    const std::vector<MAP_PEAK> mid = {peakAt(130, 110, 1)};
    ASSERT_FLOAT_EQ(vela::tripleScore(left[0], right[0], mid[0]), vela::tripleScore(left[1], right[0], mid[0]));
    vela::TripleChoice c = vela::chooseTriple(left, right, mid);
    EXPECT_EQ(c.left, 0);
    EXPECT_EQ(c.right, 0);
    EXPECT_EQ(c.midFace, 0);

    // A strictly greater later triple replaces the earlier one.
    const std::vector<MAP_PEAK> mids = {peakAt(90, 110, 1), peakAt(130, 180, 1)};
    c = vela::chooseTriple(left, right, mids);
    EXPECT_EQ(c.midFace, 1);

    // Every triple scores 0 (the mid-face point on the right eye): the first elements stand.
    c = vela::chooseTriple({peakAt(80, 100, 2), peakAt(60, 100, 9)}, {peakAt(180, 100, 2)}, {peakAt(180, 100, 1)});
    EXPECT_EQ(c.left, 0);

    // An empty list: no scores, each non-empty list gives its first element.
    c = vela::chooseTriple(left, {}, mids);
    EXPECT_EQ(c.left, 0);
    EXPECT_EQ(c.right, -1);
    EXPECT_EQ(c.midFace, 0);
}

TEST(EstimateMissingEye, TemplateGeometry) {
    // The template at eye distance 100: eyes (84, 104) and (184, 104), mid-face point
    // (134, 104 + 70.31) rounded to (134, 174).
    EXPECT_EQ(vela::estimateMissingEye({134, 174}, true, {184, 104}), cv::Point(84, 104));
    EXPECT_EQ(vela::estimateMissingEye({134, 174}, false, {84, 104}), cv::Point(184, 104));
    // The same face turned by 90 degrees: eyes (100, 100) above (100, 200), mid-face point to
    // their left at (100 - 70.31, 150).
    EXPECT_EQ(vela::estimateMissingEye({30, 150}, true, {100, 200}), cv::Point(100, 100));
    EXPECT_EQ(vela::estimateMissingEye({30, 150}, false, {100, 100}), cv::Point(100, 200));
}

TEST(EstimateMidFacePoint, BelowTheEyeMidpointPerpendicularToTheEyeLine) {
    EXPECT_EQ(vela::estimateMidFacePoint({84, 104}, {184, 104}), cv::Point(134, 174));
    // Rolled eye line: 0.7031 * -20 = -14.06 across, 0.7031 * 100 = 70.3 down.
    EXPECT_EQ(vela::estimateMidFacePoint({84, 94}, {184, 114}), cv::Point(120, 174));
    // Midpoint 134.5 rounds to even; 0.7031 * 101 = 71.01.
    EXPECT_EQ(vela::estimateMidFacePoint({84, 104}, {185, 104}), cv::Point(134, 175));
}

// Maps with single-pixel-free blobs at chosen places: a disc of value 1 gives a candidate at
// its centre with weight = its depth.
void addDisc(cv::Mat& map, cv::Point centre, int radius, float value) {
    cv::circle(map, centre, radius, cv::Scalar(value), cv::FILLED);
}

TEST(ChooseEyePoints, DefaultsEstimatesAndBounds) {
    const cv::Mat emptyEyes = cv::Mat::zeros(269, 269, CV_32F);
    const cv::Mat emptyMid = cv::Mat::zeros(216, 216, CV_32F);

    // Nothing anywhere: defaults, confidences 0, nothing found, no estimate.
    vela::EyePoints p = vela::chooseEyePoints(emptyEyes, emptyMid);
    EXPECT_EQ(p.leftEye, cv::Point(84, 104));
    EXPECT_EQ(p.rightEye, cv::Point(185, 104));
    EXPECT_EQ(p.midFacePoint, cv::Point(134, 174));
    EXPECT_EQ(p.leftConfidence, 0.0f);
    EXPECT_EQ(p.minConfidence, 0.0f);

    // Both eyes deep enough, no mid-face point: it is estimated below the eyes.
    cv::Mat eyes = emptyEyes.clone();
    addDisc(eyes, {80, 100}, 12, 1.0f);
    addDisc(eyes, {190, 110}, 12, 1.0f);
    p = vela::chooseEyePoints(eyes, emptyMid);
    EXPECT_EQ(p.leftEye, cv::Point(80, 100));
    EXPECT_EQ(p.rightEye, cv::Point(190, 110));
    EXPECT_EQ(p.leftConfidence, 1.0f);
    EXPECT_FALSE(p.midFaceFound);
    EXPECT_EQ(p.midFacePoint, vela::estimateMidFacePoint({80, 100}, {190, 110}));

    // Left eye and mid-face point: the right eye is estimated (the mid-face candidate at 216
    // scale (108, 140) becomes (134, 174) at 269 scale).
    cv::Mat left = emptyEyes.clone();
    addDisc(left, {84, 104}, 12, 1.0f);
    cv::Mat mid = emptyMid.clone();
    addDisc(mid, {108, 140}, 6, 1.0f);
    p = vela::chooseEyePoints(left, mid);
    EXPECT_EQ(p.midFacePoint, cv::Point(134, 174));
    EXPECT_EQ(p.rightEye, cv::Point(184, 104));
    EXPECT_EQ(p.rightConfidence, 0.0f);
    EXPECT_EQ(p.minConfidence, 0.0f);

    // An estimate outside its bounds leaves the default: a mid-face point close under the left
    // eye ((108, 120) -> (134, 149)) puts the estimated right eye at (160, 87), left of x 166.
    cv::Mat farMid = emptyMid.clone();
    addDisc(farMid, {108, 120}, 6, 1.0f);
    p = vela::chooseEyePoints(left, farMid);
    EXPECT_EQ(p.rightEye, cv::Point(185, 104));

    // A shallow eye (weight below 2) counts as missing: it keeps the default and its confidence is 0.
    cv::Mat shallow = emptyEyes.clone();
    addDisc(shallow, {84, 104}, 1, 1.0f);
    p = vela::chooseEyePoints(shallow, emptyMid);
    EXPECT_FALSE(p.leftFound);
    EXPECT_EQ(p.leftEye, cv::Point(84, 104));
}

TEST(CropPointToImage, WidthAloneSetsTheScale) {
    EXPECT_EQ(vela::cropPointToImage({84, 104}, {10, 20, 269, 269}), cv::Point(94, 124));
    EXPECT_EQ(vela::cropPointToImage({84, 104}, {10, 20, 538, 538}), cv::Point(178, 228));
    EXPECT_EQ(vela::cropPointToImage({84, 104}, {0, 0, 538, 100}), cv::Point(168, 208));
    // 269 / 2 scale: 85 * 0.5 = 42.5 rounds to even.
    EXPECT_EQ(vela::cropPointToImage({85, 87}, {0, 0, 134, 134}), cv::Point(42, 43));
}

TEST(CEyeVerifier, AllWindowsAcceptedFindsThePriorPeaks) {
    // A face box of width 269 at (10, 20): crop and image share their scale.
    const vela::EyeNetworks networks = constantEyeNetworks(1.0f, 1.0f);
    const vela::ImageSource source(vela_test::noiseImage({300, 320}, 7));
    vela::CEyeVerifier verifier(networks);
    vela::FaceGeometry r;
    r.m_faceRect = cv::Rect(10, 20, 269, 269);
    EXPECT_TRUE(verifier.verify(source, r));

    // Every eye window accepted: each eye area is the prior's window, deepest near its middle.
    EXPECT_NEAR(verifier.m_cropLeftEye.x, 84, 2);
    EXPECT_NEAR(verifier.m_cropLeftEye.y, 104, 2);
    EXPECT_NEAR(verifier.m_cropRightEye.x, 184, 2);
    EXPECT_NEAR(verifier.m_cropRightEye.y, 104, 2);
    EXPECT_NEAR(verifier.m_cropMidFacePoint.x, 134, 2);
    EXPECT_NEAR(verifier.m_cropMidFacePoint.y, 174, 2);
    EXPECT_EQ(verifier.m_leftConfidence, 1.0f);
    EXPECT_EQ(verifier.m_rightConfidence, 1.0f);
    EXPECT_EQ(verifier.m_leftEye, verifier.m_cropLeftEye + cv::Point(10, 20));
    EXPECT_EQ(verifier.m_rightEye, verifier.m_cropRightEye + cv::Point(10, 20));
    EXPECT_EQ(r.m_eyeA, verifier.m_rightEye);
    EXPECT_EQ(r.m_eyeB, verifier.m_leftEye);
    EXPECT_EQ(r.m_eyeConfidence, 1.0f);
    EXPECT_EQ(r.m_midFacePoint, verifier.m_midFacePoint);
    EXPECT_EQ(r.m_flagsC & vela::FC_FEATURE_NOT_FOUND, 0u);
    EXPECT_EQ(r.m_flagsA & vela::FA_EYES_UNRELIABLE, 0u);
    EXPECT_FALSE(verifier.m_glassesEyeHit);
}

TEST(CEyeVerifier, NoWindowAcceptedGivesTheDefaultsAndFlags) {
    const vela::EyeNetworks networks = constantEyeNetworks(-1.0f, -1.0f);
    const vela::ImageSource source(vela_test::noiseImage({400, 400}, 7));
    vela::CEyeVerifier verifier(networks);
    vela::FaceGeometry r;
    r.m_faceRect = cv::Rect(0, 0, 400, 400);
    verifier.verify(source, r);
    EXPECT_EQ(cv::countNonZero(verifier.m_eyeMap), 0);
    EXPECT_EQ(verifier.m_cropLeftEye, cv::Point(84, 104));
    EXPECT_EQ(verifier.m_cropRightEye, cv::Point(185, 104));
    // 400 / 269: (84, 104) -> (124.9, 154.6), (185, 104) -> (275.1, 154.6).
    EXPECT_EQ(r.m_eyeB, cv::Point(125, 155));
    EXPECT_EQ(r.m_eyeA, cv::Point(275, 155));
    EXPECT_EQ(r.m_eyeConfidence, 0.0f);
    EXPECT_TRUE(r.m_flagsC & vela::FC_FEATURE_NOT_FOUND);
    EXPECT_TRUE(r.m_flagsA & vela::FA_EYES_UNRELIABLE);
}

}  // namespace
