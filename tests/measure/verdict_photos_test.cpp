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

// The mouth-open model decides mouth_closed: closed lips whose landmark inner-lip gap reads open
// pass (a 300-W validation face whose hand points have the inner lips touching, read 0.12 eye
// distances apart: the lips' shading), a neutral studio portrait passes, a wide-open mouth fails.
TEST(VerdictPhotos, TheMouthModelPassesClosedLipsTheGapReadsOpenAndFailsAnOpenMouth) {
    VELA_REQUIRE_SHARED_DATA(data);
    struct Closed {
        const char* file;
        double enlarge;      // so that the eyes are over 90 px apart and face_size passes
        bool gapReadsOpen;   // the inner-lip gap alone would fail it
    };
    for (const Closed& c : {Closed{"/300w_afw_helen/helen/trainset/2255538912_1.jpg", 2.0, true},
                            Closed{"/frl_london_set/neutral_front/099_03.jpg", 1.0, false}}) {
        SCOPED_TRACE(c.file);
        cv::Mat closed = cv::imread(data + c.file, cv::IMREAD_COLOR);
        if (closed.empty()) {
            GTEST_SKIP() << c.file << " not present; skipping";
        }
        cv::resize(closed, closed, cv::Size(), c.enlarge, c.enlarge, cv::INTER_CUBIC);
        FaceMeasures m;
        const Verdict verdict = verdictOf(closed, m);
        ASSERT_TRUE(m.hasLandmarks && m.hasMouthOpen);
        if (c.gapReadsOpen) {
            EXPECT_GT(m.mouthOpenness, 0.10f);
        }
        EXPECT_EQ(outcomeOf(verdict, "mouth_closed"), RequirementOutcome::Passed) << m.mouthOpen;
    }

    const cv::Mat open = cv::imread(data + "/300w_afw_helen/helen/trainset/13789611_1.jpg", cv::IMREAD_COLOR);
    if (open.empty()) GTEST_SKIP() << "300-W photo 13789611_1 not present; skipping";
    FaceMeasures m;
    const Verdict verdict = verdictOf(open, m);
    ASSERT_TRUE(m.hasMouthOpen);
    EXPECT_EQ(outcomeOf(verdict, "mouth_closed"), RequirementOutcome::Failed) << m.mouthOpen;
    EXPECT_GT(m.mouthOpen, 0.9f);
}
