/*
 * Decides whether a face photo meets each requirement and names the main reason it fails. Each row
 * of the static requirements() table pairs a public row with a rule. The rule turns the
 * FaceMeasures and a Profile's limits into an outcome, a finding and, where a number decides, the
 * value and its limit. judge runs the rules in table order, then walks the results by rank: the
 * first failure reached becomes the main reason and turns the failures it explains into NotJudged.
 * parseProfile builds the Profile, and Profile::limit falls back on limitTable's defaults.
 */
#include "measure/requirements.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace vela {

namespace {

using Outcome = RequirementOutcome;

// Formats with a fixed number of decimals. An infinite or NaN value prints as 0, so number(NaN, 2)
// gives "0.00".
std::string number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, std::isfinite(value) ? value : 0.0);
    return text;
}

std::string degrees(double value) { return number(value, 1) + " degrees"; }

// A rule's answer before resultOf adds the requirement's id and title. value and limit mean
// something only when hasValue is set, which only measured does.
struct Judged {
    Outcome outcome;
    std::string finding;
    bool hasValue = false;
    float value = 0;
    float limit = 0;
};

Judged pass(std::string finding) { return {Outcome::Passed, std::move(finding)}; }
Judged fail(std::string finding) { return {Outcome::Failed, std::move(finding)}; }
// Passed or Failed by ok, and always carries the deciding number and its limit into the result.
Judged measured(bool ok, std::string finding, float value, float limit) {
    return {ok ? Outcome::Passed : Outcome::Failed, std::move(finding), true, value, limit};
}

// Every rule reads the measures (and the record's bits where a measure is not available).
using Rule = std::function<Judged(const FaceMeasures&, const Profile&)>;

// Passes when the analysis made a record, or when only a face box was found. Fails only when there
// is neither.
Judged faceFound(const FaceMeasures& m, const Profile&) {
    if (m.hasRecord) return pass(m.eyesGiven ? "eyes given" : "face found");
    if (m.hasFaceBox) return pass("face located, but too small for the analysis");
    return fail("no face found");
}

// NotJudged without eye positions. The word "about" marks eyes not taken from the record. With a
// limit of 90, eyes 85 px apart fail with value 85 and limit 90.
Judged faceSize(const FaceMeasures& m, const Profile& p) {
    const float limit = p.limit("face_size.eye_distance");
    if (!m.hasEyes) return {Outcome::NotJudged, "eye distance not known"};
    const std::string eyes = (m.hasRecord ? "eyes " : "eyes about ") + number(m.eyeDistance, 0) + " px apart";
    if (m.eyeDistance >= limit) return measured(true, eyes, m.eyeDistance, limit);
    return measured(false, "face too small: " + eyes + ", at least " + number(limit, 0) + " needed", m.eyeDistance,
                    limit);
}

Judged singleFace(const FaceMeasures& m, const Profile&) {
    const int count = m.record.faceCount;
    // A count of zero also passes here. The value is the count against a limit of 1.
    if (count <= 1) return measured(true, "one face", float(count), 1);
    return measured(false, std::to_string(count) + " faces: a document photo shows one person", float(count), 1);
}

Judged featuresFound(const FaceMeasures& m, const Profile&) {
    if (m.record.featureNotFound) return fail("the eyes or the mouth could not be located reliably");
    return pass("located");
}

// The roll of the line from the image's left eye to its right eye; > 0: the right one lower.
double eyeLineRoll(const FaceMeasures& m) {
    // Orders the eyes by x, so the roll does not depend on which of eyeA and eyeB is which.
    const cv::Point2f left = m.eyeA.x <= m.eyeB.x ? m.eyeA : m.eyeB, right = m.eyeA.x <= m.eyeB.x ? m.eyeB : m.eyeA;
    return std::atan2(right.y - left.y, right.x - left.x) * 180.0 / CV_PI;
}

Judged headPose(const FaceMeasures& m, const Profile& p) {
    const float yawLimit = p.limit("head_pose.yaw"), pitchLimit = p.limit("head_pose.pitch"),
                rollLimit = p.limit("head_pose.roll");
    std::string finding;
    const auto add = [&finding](const std::string& text) { finding += (finding.empty() ? "" : "; ") + text; };
    // The angle furthest beyond (or nearest to) its limit is the one reported as the value.
    float worstRatio = -1, worstValue = 0, worstLimit = 0;
    // worstRatio starts below any ratio, so the first angle judged always sets the reported value.
    // For example, yaw 10, pitch 4 and roll 2 with limits of 8 give ratios 1.25, 0.5 and 0.25, so
    // the value is 10 against 8.
    const auto judgeAngle = [&](double angle, float limit) {
        // A zero limit allows only an angle of exactly 0. Any other angle gets an infinite ratio,
        // which outranks every finite one.
        const float ratio = limit > 0 ? float(std::fabs(angle) / limit) : (angle == 0 ? 0.f : INFINITY);
        if (ratio > worstRatio) worstRatio = ratio, worstValue = float(std::fabs(angle)), worstLimit = limit;
        return std::fabs(angle) <= limit;
    };
    // The landmark angles decide only when present and either adopted for all faces or chosen for
    // this face by landmarksDecide. Otherwise the record's pose bits are read.
    if (m.hasAngles && (kLandmarkPoseAdopted || m.landmarksDecide)) {
        const HeadAngles& a = m.angles;
        if (!judgeAngle(a.yaw, yawLimit))
            add("head turned " + degrees(std::fabs(a.yaw)) + ": the nose points to the image's " +
                (a.yaw > 0 ? "right" : "left"));
        if (!judgeAngle(a.pitch, pitchLimit)) add(std::string(a.pitch > 0 ? "chin raised " : "chin lowered ") + degrees(std::fabs(a.pitch)));
        if (!judgeAngle(a.roll, rollLimit)) add("head tilted " + degrees(std::fabs(a.roll)) + " sideways");
        // On a pass, the reported value is the angle nearest its limit.
        if (finding.empty())
            return measured(true, "frontal: yaw " + number(a.yaw, 1) + ", pitch " + number(a.pitch, 1) + ", roll " +
                                      number(a.roll, 1) + " degrees",
                            worstValue, worstLimit);
        return measured(false, finding, worstValue, worstLimit);
    }
    // Without landmarks: the pose machines' bits for yaw and pitch, the eye line for roll.
    const ImageAnalysisResult& r = m.record;
    if (r.poseYawA) add("head turned: the nose points to the image's left");
    if (r.poseYawB) add("head turned: the nose points to the image's right");
    if (r.posePitchA) add("chin raised");
    if (r.posePitchB) add("chin lowered");
    const bool turned = !finding.empty();
    // Without eye positions the roll cannot be measured. A record that is not frontal, with no yaw
    // or pitch bit set, is reported as a sideways tilt.
    if (!m.hasEyes) {
        if (!r.poseFrontal && !turned) add("head tilted sideways: the eye line is not level");
        return finding.empty() ? pass("frontal") : fail(finding);
    }
    const double roll = eyeLineRoll(m);
    if (!judgeAngle(roll, rollLimit))
        add("head tilted " + degrees(std::fabs(roll)) + " sideways: the eye line is not level");
    // The branches that carry a number report the eye-line roll directly, with the roll limit.
    if (finding.empty()) return measured(true, "frontal: eye line at " + degrees(roll), float(std::fabs(roll)), rollLimit);
    if (turned) return fail(finding);  // the turn has no number
    return measured(false, finding, float(std::fabs(roll)), rollLimit);
}

Judged eyesOpen(const FaceMeasures& m, const Profile& p) {
    // For example, openness 0.20 and 0.10 with a limit of 0.14: the lesser, 0.10, fails, and since
    // the greater passes, the finding says one eye is closed.
    if (m.hasLandmarks && m.landmarksDecide) {
        const float limit = p.limit("eyes_open.openness");
        const float least = std::min(m.eyeOpennessA, m.eyeOpennessB);
        const std::string open = "openness " + number(least, 2);
        if (least >= limit) return measured(true, "open: " + open, least, limit);
        const bool both = std::max(m.eyeOpennessA, m.eyeOpennessB) < limit;
        return measured(false, std::string(both ? "both eyes closed" : "one eye closed") + ": " + open +
                                   " (at least " + number(limit, 2) + ")",
                        least, limit);
    }
    // Without landmarks the record's eye-state bits decide, with the both-closed bit checked
    // first.
    if (m.record.eyeStateA0) return fail("both eyes closed");
    if (m.record.eyeStateA2) return fail("one eye closed, or both half closed");
    return pass("open");
}

Judged eyesVisible(const FaceMeasures& m, const Profile&) {
    if (m.record.eyeStateB0) return fail("eyes hidden (hair, a hand, tinted lenses or glare)");
    if (m.record.eyeStateB2) return fail("eyes in shadow: too dark to see the iris");
    return pass("clearly visible");
}

Judged gaze(const FaceMeasures& m, const Profile&) {
    if (m.record.eyeSideTrained) return fail("gaze turned to the image's left");
    if (m.record.eyeSideMirrored) return fail("gaze turned to the image's right");
    return pass("looking straight ahead");
}

Judged redEye(const FaceMeasures& m, const Profile&) {
    return m.record.redPupil ? fail("red pupils") : pass("no red pupils");
}

Judged glasses(const FaceMeasures& m, const Profile&) {
    if (m.record.glassesHeavy) return fail("heavy glasses: thick or dark frames, tinted lenses, or eyes hidden behind them");
    if (m.record.glasses) return pass("clear glasses with thin frames (allowed)");
    return pass("no glasses");
}

Judged mouthClosed(const FaceMeasures& m, const Profile& p) {
    if (m.hasLandmarks && m.landmarksDecide) {
        const std::string gap = "inner lips " + number(m.mouthOpenness, 2) + " eye distances apart";
        // The network score wins over the landmark gap when both exist, though the gap is still
        // quoted in the finding. Each passes at or below its own limit.
        if (m.hasMouthOpen) {
            const float limit = p.limit("mouth_closed.score");
            const std::string score = "mouth-open score " + number(m.mouthOpen, 2);
            if (m.mouthOpen <= limit) return measured(true, "closed: " + score + ", " + gap, m.mouthOpen, limit);
            return measured(false, "mouth open: " + score + " (at most " + number(limit, 2) + "), " + gap, m.mouthOpen,
                            limit);
        }
        const float limit = p.limit("mouth_closed.openness");
        if (m.mouthOpenness <= limit) return measured(true, "closed: " + gap, m.mouthOpenness, limit);
        return measured(false, "mouth open: " + gap + " (at most " + number(limit, 2) + ")", m.mouthOpenness, limit);
    }
    // Without deciding landmarks, only the record's mouth bit is read.
    return m.record.mouthPatchFlagged ? fail("mouth open") : pass("closed");
}

Judged expression(const FaceMeasures& m, const Profile& p) {
    // A smile score decides when present. Otherwise mouthStateSecond is checked before
    // mouthStateNotFirst, so a face with both bits set is reported as smiling.
    if (m.hasSmile) {
        const float limit = p.limit("expression.smile");
        const std::string score = "smile score " + number(m.smile, 2);
        if (m.smile <= limit) return measured(true, "neutral: " + score, m.smile, limit);
        return measured(false, "smiling: " + score + " (at most " + number(limit, 2) + ")", m.smile, limit);
    }
    if (m.record.mouthStateSecond) return fail("smiling");
    if (m.record.mouthStateNotFirst) return fail("expression not neutral");
    return pass("neutral");
}

Judged colourPhoto(const FaceMeasures& m, const Profile&) {
    return m.greyscale ? fail("greyscale photograph: a colour photograph is needed") : pass("colour photograph");
}

Judged skinColour(const FaceMeasures& m, const Profile& p) {
    // colourPhoto fails the same greyscale photos, so here they are NotJudged. Otherwise the first
    // available source decides: the skin-tone deviation passes at or below its limit, the score at
    // or above it, and last comes the record's bit.
    if (m.greyscale) return {Outcome::NotJudged, "not assessable: the photograph has no colour"};
    const std::string unnatural = "skin colour looks unnatural (colour cast or white balance): ";
    if (m.hasSkinTone) {
        const float limit = p.limit("skin_colour.deviation"), deviation = m.skinTone.deviation;
        const std::string colour = "a* " + number(m.skinTone.a, 1) + ", b* " + number(m.skinTone.b, 1) +
                                   ", deviation " + number(deviation, 2);
        if (deviation <= limit) return measured(true, "natural: " + colour, deviation, limit);
        return measured(false, unnatural + colour + " (at most " + number(limit, 2) + ")", deviation, limit);
    }
    if (m.hasScores) {
        const float limit = p.limit("skin_colour.score");
        const std::string score = "colour score " + number(m.scores.skinColour, 2);
        if (m.scores.skinColour >= limit) return measured(true, "natural: " + score, m.scores.skinColour, limit);
        return measured(false, unnatural + score + " below " + number(limit, 2), m.scores.skinColour, limit);
    }
    return m.record.skinColourOk ? pass("natural") : fail("skin colour looks unnatural (colour cast or white balance)");
}

Judged exposure(const FaceMeasures& m, const Profile&) {
    return m.record.exposureRangeBad ? fail("too few grey levels in the face, or clipped highlights")
                                     : pass("good tonal range");
}

Judged sharpness(const FaceMeasures& m, const Profile&) {
    return m.record.detailClassA ? fail("the face lacks detail: blurred or smoothed") : pass("sharp");
}

// Reads the score from the record with no fallback; it passes at or above the limit.
Judged texture(const FaceMeasures& m, const Profile& p) {
    const float limit = p.limit("texture.score"), score = m.record.textureScore;
    const std::string text = "texture score " + number(score, 2);
    if (score >= limit) return measured(true, text, score, limit);
    return measured(false, text + " below " + number(limit, 2) +
                               ": looks degraded (blur, smoothing, compression, print or screen)",
                    score, limit);
}

Judged background(const FaceMeasures& m, const Profile&) {
    return m.record.backgroundBad ? fail("background not plain: colour changes or texture behind the person")
                                  : pass("plain");
}

// For example, a ratio of 0.02 prints as "2.0 %".
std::string percent(float ratio) { return number(100.0 * ratio, 1) + " %"; }

Judged framing(const FaceMeasures& m, const Profile& p) {
    const float limit = p.limit("framing.outside"), outside = m.record.cropOutsideRatio;
    const std::string share = percent(outside) + " of the standard 3:4 portrait lies outside the photograph";
    // The negated test also fails a NaN share. A positive share within the limit still passes, for
    // example 0.01 against 0.02.
    if (!(outside <= limit)) return measured(false, share + " (at most " + percent(limit) + ")", outside, limit);
    if (outside > 0) return measured(true, share + " (allowed)", outside, limit);
    return measured(true, "the standard 3:4 portrait fits inside the photograph", outside, limit);
}

// A requirement: its row of the table, its rule, its rank when naming the main reason (lower
// first) and the requirements whose failure follows from its own.
struct Requirement {
    RequirementInfo info;
    Rule rule;
    // Orders the main-reason search and failedIds, lower first. Every rank in the table is
    // distinct.
    int rank;
    // Ids whose failure becomes NotJudged when this one fails. In the table every follower has a
    // higher rank than the requirement naming it, so judge's rank walk always reaches the cause
    // before its followers.
    std::vector<const char*> explains;
    // Only face_found sets this false, and parseProfile refuses to switch such a requirement off.
    bool canBeOff = true;
};

// The checks that read the eyes and the mouth at the located points.
#define VELA_EYE_CHECKS "eyes_open", "eyes_visible", "gaze", "red_eye"

// Built once on first call. Table order is the order of the verdict's results; rank is the order
// of reasons.
const std::vector<Requirement>& requirements() {
    static const std::vector<Requirement> table = {
        {{"face_found", "Face found", "the analysis status"}, faceFound, 0, {}, false},
        // A small face is analysed enlarged, which keeps pose, eye, glasses and mouth findings as
        // they are at full size; only the fine detail is lost, and eyes or a mouth still not found.
        {{"face_size", "Face large enough", "eye distance (px)"}, faceSize, 1, {"features_found", "sharpness", "texture"}},
        {{"single_face", "One person", "face count"}, singleFace, 2, {}},
        {{"features_found", "Eyes and mouth located", "featureNotFound"},
         featuresFound, 5,
         {VELA_EYE_CHECKS, "mouth_closed", "expression"}},
        {{"head_pose", "Head pose", "yaw, pitch, roll; else the pose bits and the eye line's roll"},
         headPose, 4,
         {"gaze", "features_found"}},
        {{"eyes_open", "Eyes open", "eye openness; else eyeStateA0, eyeStateA2"}, eyesOpen, 7, {}},
        {{"eyes_visible", "Eyes visible", "eyeStateB0, eyeStateB2"}, eyesVisible, 6, {"eyes_open", "gaze", "red_eye"}},
        {{"gaze", "Looking at the camera", "eyeSideTrained, eyeSideMirrored"}, gaze, 8, {}},
        {{"red_eye", "No red eye", "redPupil"}, redEye, 9, {}},
        {{"glasses", "Glasses", "glassesHeavy"},
         glasses, 3,
         {"features_found", VELA_EYE_CHECKS, "expression"}},
        {{"mouth_closed", "Mouth closed", "mouth-open score; else mouth openness; else mouthPatchFlagged"}, mouthClosed, 10, {"expression"}},
        {{"expression", "Neutral expression", "smile score; else mouthStateNotFirst, mouthStateSecond"}, expression, 11, {}},
        {{"greyscale", "Colour photograph", "the photograph's colour"}, colourPhoto, 12, {}},
        {{"skin_colour", "Natural skin colour", "skin colour deviation; else the skin-colour score, else skinColourOk"}, skinColour, 13, {}},
        {{"exposure", "Exposure", "exposureRangeBad"}, exposure, 14, {}},
        {{"sharpness", "Sharpness", "detailClassA"}, sharpness, 15, {"texture"}},
        {{"texture", "Natural skin texture", "textureScore"}, texture, 16, {}},
        {{"background", "Plain background", "backgroundBad"}, background, 17, {}},
        {{"framing", "Room around the head", "cropOutsideRatio"}, framing, 18, {}},
    };
    // The same static table is returned on every call, so pointers into it stay valid for
    // findRequirement and judge.
    return table;
}

#undef VELA_EYE_CHECKS

// Linear search by id, giving null for an unknown id. parseProfile reports such an id as an error,
// and failedIds ranks it last.
const Requirement* findRequirement(const std::string& id) {
    for (const Requirement& r : requirements())
        if (id == r.info.id) return &r;
    return nullptr;
}

// An all-whitespace text gives an empty string, which parseProfile skips as an empty item.
std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Copies the judged answer under the requirement's id and title.
RequirementResult resultOf(const Requirement& r, Judged judged) {
    RequirementResult out;
    out.id = r.info.id;
    out.title = r.info.title;
    out.outcome = judged.outcome;
    out.finding = std::move(judged.finding);
    out.hasValue = judged.hasValue;
    out.value = judged.value;
    out.limit = judged.limit;
    return out;
}

}  // namespace

// The public rows in the internal table's order, copied once.
const std::vector<RequirementInfo>& requirementTable() {
    static const std::vector<RequirementInfo> table = [] {
        std::vector<RequirementInfo> rows;
        for (const Requirement& r : requirements()) rows.push_back(r.info);
        return rows;
    }();
    return table;
}

// Each row's limit is addressed as requirement.name, for example "head_pose.yaw". Its numbers give
// the default Profile::limit falls back on and the range parseProfile accepts.
const std::vector<LimitInfo>& limitTable() {
    static const std::vector<LimitInfo> table = {
        {"face_size", "eye_distance", 90, 8, 4096},
        {"head_pose", "yaw", 8, 0, 45},
        {"head_pose", "pitch", 8, 0, 45},
        {"head_pose", "roll", 8, 0, 45},
        {"eyes_open", "openness", 0.14f, 0, 1},
        {"mouth_closed", "openness", 0.10f, 0, 1},
        {"mouth_closed", "score", 0.34f, 0, 1},
        {"expression", "smile", 0.66f, 0, 1},
        {"skin_colour", "deviation", 1.25f, 0, 100},
        {"skin_colour", "score", 0, -2, 2},
        {"texture", "score", 0.5f, 0, 1},
        {"framing", "outside", 0.02f, 0, 1},
    };
    return table;
}

// The profile's own value wins, then the table default for the same "requirement.name" key. An
// unknown key raises CV_Error, which throws cv::Exception, so rules may ask only for names in
// limitTable.
float Profile::limit(const std::string& key) const {
    const auto set = limits.find(key);
    if (set != limits.end()) return set->second;
    for (const LimitInfo& l : limitTable())
        if (key == std::string(l.requirement) + "." + l.name) return l.defaultValue;
    CV_Error(cv::Error::StsBadArg, "no limit named " + key);
}

// Lists the main reason first, then the other requirements still Failed, by rank; NotJudged and
// Off results are left out. An id not in the table gets rank 1000, and stable_sort keeps such ties
// in result order.
std::vector<std::string> Verdict::failedIds() const {
    std::vector<std::string> ids;
    if (mainReason >= 0) ids.push_back(requirements[size_t(mainReason)].id);
    std::vector<std::pair<int, std::string>> ranked;
    for (size_t i = 0; i < requirements.size(); ++i) {
        if (requirements[i].outcome != RequirementOutcome::Failed || int(i) == mainReason) continue;
        const Requirement* r = findRequirement(requirements[i].id);
        ranked.emplace_back(r ? r->rank : 1000, requirements[i].id);
    }
    std::stable_sort(ranked.begin(), ranked.end(),  // then by rank
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& r : ranked) ids.push_back(r.second);
    return ids;
}

// Returns an error message, or an empty string on success. The profile is replaced only on
// success, so a bad text leaves it untouched. The result starts from an empty Profile rather than
// adding to the one given.
std::string parseProfile(const std::string& text, Profile& profile) {
    Profile parsed;
    size_t start = 0;
    // The <= runs once more after the last ';', so the item after it is read. A trailing ';'
    // yields an empty item that is skipped, and an empty text gives the default profile.
    while (start <= text.size()) {
        // find returns npos when no ';' is left, which min turns into the text's end.
        const size_t end = std::min(text.find(';', start), text.size());
        const std::string item = trim(text.substr(start, end - start));
        start = end + 1;
        if (item.empty()) continue;
        const size_t equals = item.find('=');
        if (equals == std::string::npos) return "'" + item + "' needs a value: ID=off, ID=on or ID.LIMIT=NUMBER";
        const std::string key = trim(item.substr(0, equals)), value = trim(item.substr(equals + 1));
        const size_t dot = key.find('.');
        // The id is everything before the first dot; with no dot, substr(0, npos) keeps the whole
        // key.
        const std::string id = key.substr(0, dot);
        const Requirement* requirement = findRequirement(id);
        if (!requirement) return "unknown requirement '" + id + "'";
        // Items apply in order, so "glasses=off; glasses=on" leaves glasses on.
        if (dot == std::string::npos) {
            if (value == "off") {
                if (!requirement->canBeOff) return id + " cannot be switched off";
                parsed.off.insert(id);
            } else if (value == "on") {
                parsed.off.erase(id);
            } else {
                return key + "=" + value + ": use off or on";
            }
            continue;
        }
        const std::string name = key.substr(dot + 1);
        const LimitInfo* limit = nullptr;
        std::string names;
        // Collects every limit name of the id for the error message while looking for the one
        // asked for.
        for (const LimitInfo& l : limitTable()) {
            if (id != l.requirement) continue;
            names += (names.empty() ? "" : ", ") + std::string(l.name);
            if (name == l.name) limit = &l;
        }
        if (!limit)
            return id + " has no limit '" + name + "'" + (names.empty() ? " (it has none)" : " (limits: " + names + ")");
        // strtof sets errno only on error, so it is cleared first so that ERANGE cannot come from
        // an earlier call.
        errno = 0;
        char* rest = nullptr;
        const float number = std::strtof(value.c_str(), &rest);
        // rest must reach the string's end, so "1.5x" or an empty value is rejected, as are
        // overflow, inf and nan.
        if (value.empty() || *rest != '\0' || errno == ERANGE || !std::isfinite(number))
            return key + " = '" + value + "' is not a number";
        // Both bounds are inclusive, and the error shows them with two decimals.
        if (number < limit->min || number > limit->max)
            return key + " = " + value + " out of range " + vela::number(limit->min, 2) + " .. " +
                   vela::number(limit->max, 2);
        parsed.limits[key] = number;
    }
    profile = std::move(parsed);
    return "";
}

Verdict judge(const FaceMeasures& m, const Profile& profile) {
    // Only an analysis that ended OK or with no face can be judged; any other status fails the
    // assertion.
    CV_Assert(m.analysisStatus == VELA_OK || m.analysisStatus == VELA_NO_FACE);
    Verdict verdict;
    const std::vector<Requirement>& table = requirements();
    std::vector<const Requirement*> judged;
    for (const Requirement& r : table) {
        // Without a record only the face itself is judged.
        if (!m.hasRecord && r.info.id != std::string("face_found") &&
            !(r.info.id == std::string("face_size") && m.hasFaceBox))
            continue;
        // judged gets one pointer per result pushed, so index i names the same requirement in
        // judged and in verdict.requirements.
        judged.push_back(&r);
        // A switched-off requirement gets outcome Off without running its rule, so it never fails
        // and never becomes the main reason.
        if (profile.isOff(r.info.id)) {
            verdict.requirements.push_back(resultOf(r, {Outcome::Off, "not checked: switched off by the profile"}));
            continue;
        }
        verdict.requirements.push_back(resultOf(r, r.rule(m, profile)));
    }

    // Highest rank first: a failure marks the ones that follow from it as not judged.
    std::vector<size_t> order(judged.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indices by rank, lowest first.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return judged[a]->rank < judged[b]->rank; });
    for (size_t i : order) {
        RequirementResult& result = verdict.requirements[i];
        // A result already turned NotJudged by an earlier cause is skipped, so it neither becomes
        // the main reason nor passes on its own explains. For example, a face_size failure turns a
        // failed features_found into NotJudged. Eye and mouth failures that features_found would
        // explain then stay Failed.
        if (result.outcome != Outcome::Failed) continue;
        // The first failure in rank order is the main reason, stored as an index into
        // verdict.requirements.
        if (verdict.mainReason < 0) verdict.mainReason = int(i);
        for (const char* follower : judged[i]->explains) {
            for (size_t j = 0; j < judged.size(); ++j) {
                RequirementResult& other = verdict.requirements[j];
                // Only failures are rewritten, and the original finding is kept in parentheses.
                if (other.id != follower || other.outcome != Outcome::Failed) continue;
                other.outcome = Outcome::NotJudged;
                other.finding = "not judged: follows from " + result.id + " (" + other.finding + ")";
            }
        }
    }
    // Passes when no failure was found; Off and NotJudged results never block it.
    verdict.passed = verdict.mainReason < 0;
    return verdict;
}

}  // namespace vela
