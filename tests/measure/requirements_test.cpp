// The requirements and the verdict: each finding fails its own requirement, measures replace
// the record's bits where they are available, the main reason comes first and what follows
// from it is not judged, and profiles switch requirements off or change limits.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "measure/requirements.h"

using namespace vela;

namespace {

// A good photo as the record alone describes it: every finding clear, one face, eyes level and
// 120 px apart (eye A on the image's right, as located eyes are).
FaceMeasures goodRecord() {
    // Each case in EachFindingFailsItsOwnRequirementOnly changes one field of this baseline and
    // expects exactly one failure, so the baseline itself must pass every requirement;
    // GoodPhotosPassEveryRequirementWithOrWithoutLandmarks checks that it does.
    FaceMeasures m;
    m.analysisStatus = VELA_OK;
    m.imageSize = cv::Size(480, 640);
    m.hasRecord = true;
    // Fields left at their defaults count as clear findings; only the bits set to 1 below must be
    // set for the baseline to pass.
    ImageAnalysisResult& r = m.record;
    r.skinColourOk = 1;
    r.poseFrontal = 1;
    r.reserved14 = 1;
    r.textureScore = 0.8f;
    r.faceCount = 1;
    r.eyeAX = 300, r.eyeAY = 288, r.eyeBX = 180, r.eyeBY = 288;
    m.hasEyes = true;
    m.eyeA = {300, 288};
    m.eyeB = {180, 288};
    // 120 px is above the face_size limit of 90 used later, and 60 px is used as the failing size.
    m.eyeDistance = 120;
    m.hasScores = true;
    // The texture score of 0.8 clears the inclusive texture limit of 0.5 from
    // ThresholdsAreInclusiveOnThePassingSide, and skin_colour reports 0.6 against a limit of 0
    // when no skin tone is measured.
    m.scores.skinColour = 0.6f;
    m.scores.texture = 0.8f;
    return m;
}

// The same photo with landmarks measured: frontal, eyes open, mouth closed.
FaceMeasures goodMeasured() {
    FaceMeasures m = goodRecord();
    m.hasLandmarks = true;
    // An openness of 0.3 for both eyes clears the eyes_open limit of 0.14, and a mouth gap of 0.01
    // eye distances stays under the mouth_closed limit of 0.10.
    m.eyeOpennessA = m.eyeOpennessB = 0.3f;
    m.mouthOpenness = 0.01f;
    m.hasAngles = true;
    // All three angles lie well inside the default head_pose limit of 8 degrees.
    m.angles = {1, -1, 0.5};
    m.hasSkinTone = true;
    // The deviation is computed from the same a* and b* values, so it always matches them; the
    // blue-cast case recomputes it the same way.
    m.skinTone = {65, 12, 13, skinColourDeviation(12, 13)};
    m.hasSmile = true;
    // A smile score of 0.05 stays under the expression limit of 0.66.
    m.smile = 0.05f;
    return m;
}

// When the id is missing, this records a test failure and returns a default-built static result,
// so the caller can still read its fields without crashing.
const RequirementResult& find(const Verdict& verdict, const std::string& id) {
    for (const RequirementResult& r : verdict.requirements)
        if (r.id == id) return r;
    ADD_FAILURE() << "no requirement " << id;
    static const RequirementResult none;
    return none;
}

// The ids come back in the verdict's order, which is the order the NotJudged expectations below
// are written in.
std::vector<std::string> idsWith(const Verdict& verdict, RequirementOutcome outcome) {
    std::vector<std::string> ids;
    for (const RequirementResult& r : verdict.requirements)
        if (r.outcome == outcome) ids.push_back(r.id);
    return ids;
}

}  // namespace

TEST(Requirements, GoodPhotosPassEveryRequirementWithOrWithoutLandmarks) {
    for (const FaceMeasures& m : {goodRecord(), goodMeasured()}) {
        const Verdict verdict = judge(m, Profile());
        EXPECT_TRUE(verdict.passed);
        EXPECT_EQ(verdict.mainReason, -1);
        // A passing verdict still lists one result for every requirement in the table, not only
        // the failed ones.
        EXPECT_EQ(verdict.requirements.size(), requirementTable().size());
        EXPECT_TRUE(verdict.failedIds().empty());
        EXPECT_TRUE(idsWith(verdict, RequirementOutcome::NotJudged).empty());
    }
}

TEST(Requirements, EachFindingFailsItsOwnRequirementOnly) {
    struct Case {
        const char* expectedId;
        std::function<void(FaceMeasures&)> finding;
    };
    const Case cases[] = {
        {"single_face", [](FaceMeasures& m) { m.record.faceCount = 2; }},
        {"features_found", [](FaceMeasures& m) { m.record.featureNotFound = 1; }},
        {"head_pose", [](FaceMeasures& m) { m.record.poseFrontal = 0, m.record.poseYawB = 1; }},
        {"head_pose", [](FaceMeasures& m) { m.eyeA.y = 288 + 25; }},  // the eye line rolled 11.8 degrees
        {"eyes_open", [](FaceMeasures& m) { m.record.eyeStateA0 = 1; }},
        {"eyes_open", [](FaceMeasures& m) { m.record.eyeStateA2 = 1; }},
        {"eyes_visible", [](FaceMeasures& m) { m.record.eyeStateB2 = 1; }},
        {"gaze", [](FaceMeasures& m) { m.record.eyeSideTrained = 1; }},
        {"red_eye", [](FaceMeasures& m) { m.record.redPupil = 1; }},
        {"glasses", [](FaceMeasures& m) { m.record.glasses = 1, m.record.glassesHeavy = 1; }},
        {"mouth_closed", [](FaceMeasures& m) { m.record.mouthPatchFlagged = 1; }},
        {"expression", [](FaceMeasures& m) { m.record.mouthStateNotFirst = 1, m.record.mouthStateSecond = 1; }},
        {"greyscale", [](FaceMeasures& m) { m.greyscale = true; }},
        {"skin_colour", [](FaceMeasures& m) { m.scores.skinColour = -0.2f; }},
        {"skin_colour", [](FaceMeasures& m) { m.hasScores = false, m.record.skinColourOk = 0; }},
        {"exposure", [](FaceMeasures& m) { m.record.exposureRangeBad = 1; }},
        {"sharpness", [](FaceMeasures& m) { m.record.detailClassA = 1; }},
        {"texture", [](FaceMeasures& m) { m.record.textureScore = 0.2f; }},
        {"background", [](FaceMeasures& m) { m.record.backgroundBad = 1; }},
        {"framing", [](FaceMeasures& m) { m.record.cropOutsideRatio = 0.3f; }},
        {"face_size", [](FaceMeasures& m) { m.eyeDistance = 60; }},
    };
    // Each finding starts from a fresh baseline, so findings from earlier cases never add up.
    for (const Case& c : cases) {
        FaceMeasures m = goodRecord();
        c.finding(m);
        const Verdict verdict = judge(m, Profile());
        EXPECT_FALSE(verdict.passed) << c.expectedId;
        // Comparing with a one-element vector also fails the case if any other requirement fails
        // along with the expected one.
        EXPECT_EQ(verdict.failedIds(), std::vector<std::string>{c.expectedId});
        ASSERT_GE(verdict.mainReason, 0);
        // mainReason is an index into verdict.requirements; it is -1 when the photo passes, which
        // is why the ASSERT guards it first.
        EXPECT_EQ(verdict.requirements[size_t(verdict.mainReason)].id, c.expectedId);
    }
}

// Where the landmarks measured the face, its numbers decide, not the bits.
TEST(Requirements, MeasuresDecideOverTheBitsWithTheirLimits) {
    // value and limit are the numbers the requirement reports, whether it passes or fails.
    struct Case {
        const char* what;
        std::function<void(FaceMeasures&)> change;
        std::vector<std::string> failed;
        const char* id;
        float value;
        float limit;
    };
    // The expected head_pose values agree with the largest absolute angle: the baseline {1, -1,
    // 0.5} reports 1, yaw -8 reports 8 and pitch -8.5 reports 8.5. For eyes_open, one eye at 0.05
    // reports 0.05, the smaller of the two eyes.
    const Case cases[] = {
        {"the pose machine's yaw bit, measured frontal",
         [](FaceMeasures& m) { m.record.poseFrontal = 0, m.record.poseYawA = 1; }, {}, "head_pose", 1, 8},
        {"yaw at its limit", [](FaceMeasures& m) { m.angles.yaw = -8; }, {}, "head_pose", 8, 8},
        {"yaw past it", [](FaceMeasures& m) { m.angles.yaw = 9.5; }, {"head_pose"}, "head_pose", 9.5f, 8},
        {"pitch past it", [](FaceMeasures& m) { m.angles.pitch = -8.5; }, {"head_pose"}, "head_pose", 8.5f, 8},
        {"roll within 8", [](FaceMeasures& m) { m.angles.roll = 7.5; }, {}, "head_pose", 7.5f, 8},
        {"roll past 8", [](FaceMeasures& m) { m.angles.roll = -8.5; }, {"head_pose"}, "head_pose", 8.5f, 8},
        {"the eye-state bit, eyes measured open", [](FaceMeasures& m) { m.record.eyeStateA0 = 1; }, {},
         "eyes_open", 0.3f, 0.14f},
        {"one eye measured closed", [](FaceMeasures& m) { m.eyeOpennessB = 0.05f; }, {"eyes_open"}, "eyes_open",
         0.05f, 0.14f},
        {"the mouth bit, measured closed", [](FaceMeasures& m) { m.record.mouthPatchFlagged = 1; }, {},
         "mouth_closed", 0.01f, 0.10f},
        {"mouth open past 0.10 eye distances", [](FaceMeasures& m) { m.mouthOpenness = 0.12f; }, {"mouth_closed"},
         "mouth_closed", 0.12f, 0.10f},
        // With the mouth-open model's score, the score decides and the gap is only reported.
        {"lips 0.12 apart, the mouth-open model reads them closed",
         [](FaceMeasures& m) { m.mouthOpenness = 0.12f, m.hasMouthOpen = true, m.mouthOpen = 0.2f; }, {},
         "mouth_closed", 0.2f, 0.34f},
        {"lips 0.05 apart, the mouth-open model reads them open",
         [](FaceMeasures& m) { m.mouthOpenness = 0.05f, m.hasMouthOpen = true, m.mouthOpen = 0.9f; }, {"mouth_closed"},
         "mouth_closed", 0.9f, 0.34f},
        {"the model's score at its limit", [](FaceMeasures& m) { m.hasMouthOpen = true, m.mouthOpen = 0.34f; }, {},
         "mouth_closed", 0.34f, 0.34f},
        {"the skin bit, with the network's score", [](FaceMeasures& m) { m.hasSkinTone = false, m.record.skinColourOk = 0; },
         {}, "skin_colour", 0.6f, 0},
        {"the network saturated on natural skin, the skin tone measured natural",
         [](FaceMeasures& m) { m.record.skinColourOk = 0, m.scores.skinColour = -1; }, {}, "skin_colour", 0, 1.25f},
        // The same skin under a cast towards blue: b* 13 -> 1, 3.1 a*b* units across the band's edge.
        {"a blue cast", [](FaceMeasures& m) { m.skinTone = {65, 12, 1, skinColourDeviation(12, 1)}; }, {"skin_colour"},
         "skin_colour", skinColourDeviation(12, 1), 1.25f},
        {"the mouth-state bits, measured neutral",
         [](FaceMeasures& m) { m.record.mouthStateNotFirst = 1, m.record.mouthStateSecond = 1; }, {}, "expression",
         0.05f, 0.66f},
        {"a smile", [](FaceMeasures& m) { m.smile = 0.9f; }, {"expression"}, "expression", 0.9f, 0.66f},
        {"eyes 90 px apart", [](FaceMeasures& m) { m.eyeDistance = 90; }, {}, "face_size", 90, 90},
    };
    // Every case starts from goodMeasured, so landmarks, angles, skin tone and smile are all
    // available and the measured numbers decide over the record bits.
    for (const Case& c : cases) {
        FaceMeasures m = goodMeasured();
        c.change(m);
        const Verdict verdict = judge(m, Profile());
        EXPECT_EQ(verdict.failedIds(), c.failed) << c.what;
        const RequirementResult& r = find(verdict, c.id);
        // hasValue holds for passing results too, so the reported value and limit can be checked
        // on both sides of a limit.
        EXPECT_TRUE(r.hasValue) << c.what;
        EXPECT_FLOAT_EQ(r.value, c.value) << c.what;
        EXPECT_FLOAT_EQ(r.limit, c.limit) << c.what;
    }
}

TEST(Requirements, WithoutLandmarksTheEyeLineJudgesRollAtEightDegrees) {
    // The record says not frontal for a roll beyond 5 degrees; the requirement's limit is 8.
    FaceMeasures m = goodRecord();
    // With the frontal bit cleared, only the eye-line roll is left to decide head_pose.
    m.record.poseFrontal = 0;
    // 120 * tan(6.5 degrees) is about 13.7 px. This tilts the line past the record's 5 degrees but
    // keeps it inside the 8-degree limit, so the photo passes.
    m.eyeA.y = 288 + 120 * std::tan(6.5 * CV_PI / 180);
    EXPECT_TRUE(judge(m, Profile()).passed);
    // 120 * tan(9 degrees) is about 19.0 px, which gives a 9-degree roll and fails head_pose.
    m.eyeA.y = 288 + 120 * std::tan(9 * CV_PI / 180);
    const Verdict verdict = judge(m, Profile());
    EXPECT_EQ(verdict.failedIds(), std::vector<std::string>{"head_pose"});
    EXPECT_NEAR(find(verdict, "head_pose").value, 9, 1e-3);
    // The finding prints the roll with one decimal place.
    EXPECT_EQ(find(verdict, "head_pose").finding, "head tilted 9.0 degrees sideways: the eye line is not level");
}

TEST(Requirements, TheMainReasonComesFirstAndWhatFollowsFromItIsNotJudged) {
    struct Case {
        const char* what;
        std::function<void(FaceMeasures&)> findings;
        std::vector<std::string> failed;  // the main reason first
        std::vector<std::string> notJudged;
    };
    // In each case, findings that follow from the main reason come back NotJudged, while unrelated
    // findings such as background or exposure still fail after it.
    const Case cases[] = {
        {"sunglasses: not also smiling and looking left",
         [](FaceMeasures& m) {
             m.record.glasses = m.record.glassesHeavy = 1;
             m.record.eyeStateB0 = 1, m.record.featureNotFound = 1;
             m.record.eyeSideTrained = 1;
             m.record.mouthStateNotFirst = m.record.mouthStateSecond = 1;
         },
         {"glasses"},
         {"features_found", "eyes_visible", "gaze", "expression"}},
        {"a face too small: not also eyes and mouth not located",
         [](FaceMeasures& m) {
             // A small face suppresses features_found and sharpness, but background does not
             // depend on the face size and still fails.
             m.eyeDistance = 60;
             m.record.featureNotFound = 1;
             m.record.detailClassA = 1;
             m.record.backgroundBad = 1;
         },
         {"face_size", "background"},
         {"features_found", "sharpness"}},
        {"a small smiling face: still smiling, but its blur follows from the size",
         [](FaceMeasures& m) {
             // Expression is still judged for a small face; only the blur is taken as a result of
             // the size.
             m.eyeDistance = 60;
             m.record.mouthStateNotFirst = m.record.mouthStateSecond = 1;
             m.record.detailClassA = 1;
         },
         {"face_size", "expression"},
         {"sharpness"}},
        {"a turned head: not also gaze",
         [](FaceMeasures& m) {
             // A turned head suppresses gaze, while exposure fails on its own.
             m.record.poseFrontal = 0, m.record.poseYawA = 1;
             m.record.eyeSideMirrored = 1;
             m.record.exposureRangeBad = 1;
         },
         {"head_pose", "exposure"},
         {"gaze"}},
        {"eyes hidden: not also closed",
         [](FaceMeasures& m) { m.record.eyeStateB0 = 1, m.record.eyeStateA0 = 1; },
         {"eyes_visible"},
         {"eyes_open"}},
        {"an open mouth: not also an expression",
         [](FaceMeasures& m) { m.record.mouthPatchFlagged = 1, m.record.mouthStateNotFirst = 1; },
         {"mouth_closed"},
         {"expression"}},
        {"two people rank above a blurred face", [](FaceMeasures& m) { m.record.detailClassA = 1, m.record.faceCount = 3; },
         {"single_face", "sharpness"},
         {}},
    };
    for (const Case& c : cases) {
        FaceMeasures m = goodRecord();
        c.findings(m);
        const Verdict verdict = judge(m, Profile());
        EXPECT_FALSE(verdict.passed) << c.what;
        // failedIds keeps the main reason first. With a blurred face among three people,
        // single_face leads sharpness.
        EXPECT_EQ(verdict.failedIds(), c.failed) << c.what;
        EXPECT_EQ(idsWith(verdict, RequirementOutcome::NotJudged), c.notJudged) << c.what;
    }
}

TEST(Requirements, NoFaceIsJudgedOnTheFaceAloneAndASmallLocatedFaceSaysHowSmall) {
    FaceMeasures none;
    none.analysisStatus = VELA_NO_FACE;
    Verdict verdict = judge(none, Profile());
    // Without a face, only face_found is judged.
    ASSERT_EQ(verdict.requirements.size(), 1u);
    EXPECT_EQ(verdict.failedIds(), std::vector<std::string>{"face_found"});
    EXPECT_EQ(verdict.requirements[0].finding, "no face found");

    // small is a copy of none, so its analysis status is still VELA_NO_FACE; only the located box
    // and the eye distance are added.
    FaceMeasures small = none;
    small.hasFaceBox = true;
    small.faceBox = cv::Rect(100, 100, 160, 160);
    small.hasEyes = true;
    // The expected finding says about 60 px, so this product must round to 60, which is below the
    // 90 needed.
    small.eyeDistance = kEyeDistancePerFaceWidth * 160;
    verdict = judge(small, Profile());
    // face_found is listed but not failed, because a face box was located; the size is then judged
    // as the second requirement.
    ASSERT_EQ(verdict.requirements.size(), 2u);
    EXPECT_EQ(verdict.failedIds(), std::vector<std::string>{"face_size"});
    EXPECT_EQ(verdict.requirements[1].finding, "face too small: eyes about 60 px apart, at least 90 needed");
}

TEST(Requirements, AGreyscalePhotoIsNotAssessedForColour) {
    FaceMeasures m = goodRecord();
    m.greyscale = true;
    m.record.skinColourOk = 0;  // what the network says of grey skin
    m.scores.skinColour = -0.5f;
    Verdict verdict = judge(m, Profile());
    EXPECT_EQ(verdict.failedIds(), std::vector<std::string>{"greyscale"});
    // A greyscale photo leaves skin_colour NotJudged even with a failing skin bit and score, so
    // greyscale is the only failure.
    EXPECT_EQ(find(verdict, "skin_colour").outcome, RequirementOutcome::NotJudged);
    EXPECT_EQ(find(verdict, "skin_colour").finding, "not assessable: the photograph has no colour");

    Profile greyAllowed;
    // parseProfile returns an empty string on success and the reason text on failure.
    ASSERT_EQ(parseProfile("greyscale=off", greyAllowed), "");
    verdict = judge(m, greyAllowed);
    EXPECT_TRUE(verdict.passed);
    // A requirement switched off by the profile reports Off, not Passed.
    EXPECT_EQ(find(verdict, "greyscale").outcome, RequirementOutcome::Off);
}

TEST(Requirements, ThresholdsAreInclusiveOnThePassingSide) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float texture;
        float outside;
        std::vector<std::string> failed;
    };
    // The limits 0.5 and 0.02 pass, and a value one float step past either one fails. NaN fails
    // both requirements, so a NaN never passes.
    const Case cases[] = {
        {0.5f, 0.02f, {}},
        {std::nextafter(0.5f, 0.f), 0, {"texture"}},
        {1, std::nextafter(0.02f, 1.f), {"framing"}},
        {0, 1, {"texture", "framing"}},  // the score stays 0 when no face could be normalised
        {nan, nan, {"texture", "framing"}},
    };
    for (const Case& c : cases) {
        FaceMeasures m = goodRecord();
        m.record.textureScore = c.texture;
        m.record.cropOutsideRatio = c.outside;
        EXPECT_EQ(judge(m, Profile()).failedIds(), c.failed) << c.texture << " " << c.outside;
    }
}

TEST(Requirements, ProfilesSwitchRequirementsOffAndChangeLimits) {
    FaceMeasures m = goodMeasured();
    m.record.glasses = m.record.glassesHeavy = 1;
    // A yaw of 9 fails the default limit of 8 but passes a profile limit of 10.
    m.angles.yaw = 9;
    Profile profile;
    // Spaces around names and values are accepted, and so are empty items between semicolons.
    ASSERT_EQ(parseProfile(" glasses = off ; head_pose.yaw=10;; ", profile), "");
    Verdict verdict = judge(m, profile);
    EXPECT_TRUE(verdict.passed);
    EXPECT_EQ(find(verdict, "glasses").outcome, RequirementOutcome::Off);
    EXPECT_FLOAT_EQ(find(verdict, "head_pose").limit, 10);

    // Parsing into the same profile again drops the earlier yaw limit: head_pose fails once more
    // at 9 degrees against the default 8.
    ASSERT_EQ(parseProfile("glasses=off;glasses=on", profile), "");  // the last item wins
    // Both failures are listed, because neither one suppresses the other.
    EXPECT_EQ(judge(m, profile).failedIds(), (std::vector<std::string>{"glasses", "head_pose"}));
}

TEST(Requirements, BadProfilesAreRefusedWithTheReasonAndChangeNothing) {
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"glases=off", "unknown requirement 'glases'"},
        {"glasses", "'glasses' needs a value: ID=off, ID=on or ID.LIMIT=NUMBER"},
        {"glasses=maybe", "glasses=maybe: use off or on"},
        {"face_found=off", "face_found cannot be switched off"},
        {"head_pose.yawn=3", "head_pose has no limit 'yawn' (limits: yaw, pitch, roll)"},
        {"gaze.angle=3", "gaze has no limit 'angle' (it has none)"},
        {"head_pose.yaw=90", "head_pose.yaw = 90 out of range 0.00 .. 45.00"},
        {"head_pose.yaw=-1", "head_pose.yaw = -1 out of range 0.00 .. 45.00"},
        {"head_pose.yaw=8deg", "head_pose.yaw = '8deg' is not a number"},
        {"head_pose.yaw=", "head_pose.yaw = '' is not a number"},
        {"head_pose.yaw=nan", "head_pose.yaw = 'nan' is not a number"},
    };
    for (const Case& c : cases) {
        Profile profile;
        // The pre-set gaze entry shows that a refused profile leaves what the profile already held
        // untouched.
        profile.off.insert("gaze");
        EXPECT_EQ(parseProfile(c.text, profile), c.reason) << c.text;
        EXPECT_EQ(profile.off, std::set<std::string>{"gaze"}) << c.text;
        // No limit may be stored when parsing fails, not even one parsed before the bad part of
        // the text.
        EXPECT_TRUE(profile.limits.empty()) << c.text;
    }
}

TEST(Requirements, EveryLimitBelongsToARequirementAndItsDefaultIsInRange) {
    for (const LimitInfo& l : limitTable()) {
        bool known = false;
        // Each limit's requirement name must match the id of some row in the requirement table.
        for (const RequirementInfo& r : requirementTable()) known = known || std::string(r.id) == l.requirement;
        EXPECT_TRUE(known) << l.requirement;
        // The default must lie within the range the parser accepts; for head_pose.yaw that range
        // is 0 to 45, as the refusal messages show.
        EXPECT_LE(l.min, l.defaultValue) << l.requirement << "." << l.name;
        EXPECT_GE(l.max, l.defaultValue) << l.requirement << "." << l.name;
    }
}
