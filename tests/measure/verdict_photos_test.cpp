// The skin-colour, expression and mouth requirements on real portraits through the measured
// layer: a compliant portrait passes both, the same portrait under a colour cast fails skin_colour
// only, and the same person smiling fails expression; closed lips pass mouth_closed where the
// inner-lip gap alone reads them open.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "api/analysis_record.h"
#include "measure/measures.h"
#include "measure/requirements.h"
#include "support/test_support.h"

using namespace vela;

namespace {

Verdict verdictOf(const cv::Mat& photo, FaceMeasures& m) {
    ImageSource source(photo);
    EXPECT_EQ(measureFace(source, FacePointHints(), writeResult, m), VELA_OK);
    return judge(m, Profile());
}

RequirementOutcome outcomeOf(const Verdict& verdict, const std::string& id) {
    for (const RequirementResult& r : verdict.requirements)
        if (r.id == id) return r.outcome;
    ADD_FAILURE() << "no requirement " << id;
    return RequirementOutcome::Off;
}

}  // namespace

TEST(VerdictPhotos, ACastFailsSkinColourAndASmileFailsExpression) {
    VELA_REQUIRE_SHARED_DATA(data);
    const cv::Mat neutral = cv::imread(data + "/frl_london_set/neutral_front/001_03.jpg", cv::IMREAD_COLOR);
    const cv::Mat smiling = cv::imread(data + "/frl_london_set/smiling_front/001_08.jpg", cv::IMREAD_COLOR);
    if (neutral.empty() || smiling.empty()) GTEST_SKIP() << "FRL London portraits 001 not present; skipping";

    FaceMeasures m;
    Verdict verdict = verdictOf(neutral, m);
    ASSERT_TRUE(m.hasSkinTone && m.hasSmile);
    EXPECT_EQ(outcomeOf(verdict, "skin_colour"), RequirementOutcome::Passed) << m.skinTone.deviation;
    EXPECT_EQ(outcomeOf(verdict, "expression"), RequirementOutcome::Passed) << m.smile;

    // Gains that move a mid grey 15 a*b* units towards blue (b* -15): a cast seen at a glance.
    cv::Mat cast;
    neutral.convertTo(cast, CV_32FC3);
    cv::multiply(cast, cv::Scalar(1.200, 1.009, 0.885), cast);
    cast.convertTo(cast, CV_8UC3);
    verdict = verdictOf(cast, m);
    EXPECT_EQ(outcomeOf(verdict, "skin_colour"), RequirementOutcome::Failed) << m.skinTone.deviation;
    EXPECT_EQ(outcomeOf(verdict, "expression"), RequirementOutcome::Passed) << m.smile;

    verdict = verdictOf(smiling, m);
    EXPECT_EQ(outcomeOf(verdict, "expression"), RequirementOutcome::Failed) << m.smile;
    EXPECT_EQ(outcomeOf(verdict, "skin_colour"), RequirementOutcome::Passed) << m.skinTone.deviation;
}

// The mouth-open model decides mouth_closed: a neutral studio portrait whose landmark inner-lip gap
// reads open (0.13 eye distances: the lips' shading) passes, a wide-open mouth fails.
TEST(VerdictPhotos, TheMouthModelPassesClosedLipsTheGapReadsOpenAndFailsAnOpenMouth) {
    VELA_REQUIRE_SHARED_DATA(data);
    const cv::Mat closed = cv::imread(data + "/frl_london_set/neutral_front/099_03.jpg", cv::IMREAD_COLOR);
    const cv::Mat open = cv::imread(data + "/300w_afw_helen/helen/trainset/13789611_1.jpg", cv::IMREAD_COLOR);
    if (closed.empty() || open.empty()) GTEST_SKIP() << "FRL portrait 099_03 or 300-W photo 13789611_1 not present; skipping";

    FaceMeasures m;
    Verdict verdict = verdictOf(closed, m);
    ASSERT_TRUE(m.hasLandmarks && m.hasMouthOpen);
    EXPECT_GT(m.mouthOpenness, 0.10f);  // the gap alone would fail it
    EXPECT_EQ(outcomeOf(verdict, "mouth_closed"), RequirementOutcome::Passed) << m.mouthOpen;

    verdict = verdictOf(open, m);
    ASSERT_TRUE(m.hasMouthOpen);
    EXPECT_EQ(outcomeOf(verdict, "mouth_closed"), RequirementOutcome::Failed) << m.mouthOpen;
    EXPECT_GT(m.mouthOpen, 0.9f);
}
