/*
 * Turns the library's judgement of an analysed photo into the tool's Verdict, and writes an
 * outcome with its verdict as JSON or as terminal text. judge copies each VelaRequirement into a
 * RequirementResult and maps its outcome code to a word. outcomeJson and outcomeText then read
 * both the AnalysisOutcome and that Verdict, and take the main failure from Verdict::failedIds and
 * Verdict::reason. An outcome carrying an error cuts every path short: judge returns an unanalysed
 * Verdict, and both writers report only the error.
 */
#include "requirements.h"

#include <cstdio>
#include <stdexcept>

#include "cli.h"
#include "json.h"

namespace vela_tool {

namespace {

// Formats whole pixel coordinates for the text report, e.g. x 120 and y 45 give "(120, 45)".
std::string point(int32_t x, int32_t y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

// Any code other than the three named ones reads "not judged"; outcomeText compares these exact
// words when it picks each requirement's mark.
const char* outcomeName(int32_t outcome) {
    switch (outcome) {
        case VELA_REQUIREMENT_PASSED: return "passed";
        case VELA_REQUIREMENT_FAILED: return "failed";
        case VELA_REQUIREMENT_OFF: return "off";
        default: return "not judged";
    }
}

// A point of the measures as [x, y], or null.
void jsonPoint(JsonWriter& json, bool known, const float* xy) {
    // When known, xy must point at two floats; when not, the value is null so the key still
    // appears.
    if (!known) {
        json.null();
        return;
    }
    json.beginArray().value(double(xy[0])).value(double(xy[1])).endArray();
}

void jsonMeasure(JsonWriter& json, const char* name, bool known, float value) {
    json.key(name);
    // The key is always written, so an unmeasured value shows as null rather than vanishing from
    // the object.
    known ? json.value(double(value)) : json.null();
}

// The measures object: landmark values are null when the landmarks are not available; the
// eyes come from the record's points then.
void measuresJson(JsonWriter& json, const VelaMeasures& m) {
    // Each flag tests its own bit of m.available. The three openness values follow the landmarks
    // bit, not the eyes bit, so they can be null while the eyes are known.
    const bool landmarks = m.available & VELA_MEASURED_LANDMARKS, eyes = m.available & VELA_MEASURED_EYES,
               angles = m.available & VELA_MEASURED_ANGLES;
    json.beginObject().key("landmarks");
    if (landmarks) {
        json.beginArray();
        // The landmarks are 68 flat x,y pairs, so point i starts at index 2i; point 3 reads
        // landmarks[6] and landmarks[7].
        for (int i = 0; i < 68; ++i) jsonPoint(json, true, m.landmarks + 2 * i);
        json.endArray();
    } else {
        json.null();
    }
    json.key("eyeA");
    jsonPoint(json, eyes, m.eyeA);
    json.key("eyeB");
    jsonPoint(json, eyes, m.eyeB);
    jsonMeasure(json, "eyeDistance", eyes, m.eyeDistance);
    jsonMeasure(json, "yaw", angles, m.yaw);
    jsonMeasure(json, "pitch", angles, m.pitch);
    jsonMeasure(json, "roll", angles, m.roll);
    jsonMeasure(json, "eyeOpennessA", landmarks, m.eyeOpennessA);
    jsonMeasure(json, "eyeOpennessB", landmarks, m.eyeOpennessB);
    jsonMeasure(json, "mouthOpenness", landmarks, m.mouthOpenness);
    json.endObject();
}

}  // namespace

std::vector<std::string> Verdict::failedIds() const {
    std::vector<std::string> ids;
    // The main reason is put first whenever it indexes a requirement. The loop below skips that
    // index so it is not listed twice; with mainReason 2 and requirements 0 and 2 failed, the
    // result is the id of 2, then the id of 0.
    if (mainReason >= 0 && size_t(mainReason) < requirements.size()) ids.push_back(requirements[size_t(mainReason)].id);
    for (size_t i = 0; i < requirements.size(); ++i)
        if (!requirements[i].passed && int(i) != mainReason) ids.push_back(requirements[i].id);
    return ids;
}

std::string Verdict::reason() const {
    // Covers -1 and any index past the list, so a passing verdict gives an empty string.
    if (mainReason < 0 || size_t(mainReason) >= requirements.size()) return "";
    const RequirementResult& r = requirements[size_t(mainReason)];
    return r.title + ": " + r.finding;
}

void checkProfile(const std::string& profile) {
    char message[256];
    // The library writes its refusal into the 256-byte buffer, which becomes the UsageError text.
    if (VELA_CheckProfile(profile.c_str(), message, sizeof message) != VELA_OK)
        throw UsageError("--profile: " + std::string(message));
}

Verdict judge(const AnalysisOutcome& outcome, const std::string& profile) {
    Verdict verdict;
    // An error leaves the default Verdict: not analysed, not passed, and no requirements.
    if (!outcome.error.empty()) return verdict;
    VelaVerdict judged{};
    // The structure starts zeroed and carries its own size into the call.
    judged.size = sizeof judged;
    if (VELA_JudgeMeasures(&outcome.measures, profile.c_str(), &judged) != VELA_OK)
        throw std::runtime_error("the library refused to judge " + outcome.file);
    verdict.analysed = true;
    verdict.passed = judged.passed != 0;
    verdict.mainReason = judged.mainReason;
    for (int32_t i = 0; i < judged.count; ++i) {
        const VelaRequirement& r = judged.requirements[i];
        RequirementResult result;
        result.id = r.id;
        result.title = r.title;
        // Only a failed requirement counts as not passed; "off" and "not judged" keep passed true
        // and differ only in outcome.
        result.passed = r.outcome != VELA_REQUIREMENT_FAILED;
        result.outcome = outcomeName(r.outcome);
        result.finding = r.finding;
        result.hasValue = r.hasValue != 0;
        result.value = r.value;
        result.limit = r.limit;
        verdict.requirements.push_back(result);
    }
    return verdict;
}

std::string outcomeJson(const AnalysisOutcome& outcome, const Verdict& verdict, bool indented) {
    JsonWriter json(indented);
    json.beginObject().key("file").value(outcome.file);
    // For an error, status is written only if the photo was decoded, and passed is null; record,
    // measures and requirements are left out.
    if (!outcome.error.empty()) {
        json.key("error").value(outcome.error).key("status");
        outcome.decoded ? json.value(outcome.status) : json.null();
        json.key("passed").null();
        return json.endObject().text();
    }
    json.key("status").value(outcome.status).key("statusName").value(statusName(outcome.status));
    json.key("width").value(int64_t(outcome.width)).key("height").value(int64_t(outcome.height));
    json.key("eyesGiven").value(outcome.eyesGiven);
    json.key("passed").value(verdict.passed);
    json.key("record");
    // The record is only meaningful after a VELA_OK analysis, so any other status writes null.
    if (outcome.status != VELA_OK) {
        json.null();
    } else {
        const ImageAnalysisResult& r = outcome.record;
        // Writes each uint8_t flag as an integer, not a character.
        const auto flag = [&json](const char* name, uint8_t v) { json.key(name).value(int64_t(v)); };
        json.beginObject();
        flag("backgroundBad", r.backgroundBad);
        flag("exposureRangeBad", r.exposureRangeBad);
        flag("detailClassA", r.detailClassA);
        json.key("cropOutsideRatio").value(double(r.cropOutsideRatio));
        json.key("textureScore").value(double(r.textureScore));
        flag("skinColourOk", r.skinColourOk);
        flag("poseFrontal", r.poseFrontal);
        flag("poseYawA", r.poseYawA);
        flag("poseYawB", r.poseYawB);
        flag("posePitchA", r.posePitchA);
        flag("posePitchB", r.posePitchB);
        flag("glasses", r.glasses);
        flag("glassesHeavy", r.glassesHeavy);
        flag("reserved14", r.reserved14);
        flag("reserved15", r.reserved15);
        flag("reserved16", r.reserved16);
        flag("featureNotFound", r.featureNotFound);
        flag("eyeStateA0", r.eyeStateA0);
        flag("eyeStateA2", r.eyeStateA2);
        flag("eyeSideTrained", r.eyeSideTrained);
        flag("eyeSideMirrored", r.eyeSideMirrored);
        flag("eyeStateB2", r.eyeStateB2);
        flag("eyeStateB0", r.eyeStateB0);
        flag("redPupil", r.redPupil);
        flag("mouthPatchFlagged", r.mouthPatchFlagged);
        flag("mouthStateNotFirst", r.mouthStateNotFirst);
        flag("mouthStateSecond", r.mouthStateSecond);
        json.key("eyeAX").value(r.eyeAX).key("eyeAY").value(r.eyeAY);
        json.key("eyeBX").value(r.eyeBX).key("eyeBY").value(r.eyeBY);
        json.key("mouthX").value(r.mouthX).key("mouthY").value(r.mouthY);
        json.key("contrastOffset").value(double(r.contrastOffset));
        json.key("contrastGain").value(double(r.contrastGain));
        json.key("faceCount").value(r.faceCount);
        json.endObject();
    }
    json.key("measures");
    // A measures.size of 0 means nothing was measured. The void casts give both branches of the
    // conditional the same type.
    outcome.measures.size ? measuresJson(json, outcome.measures) : void(json.null());
    json.key("reason");
    // A passing verdict has no main reason, so reason is null rather than an empty string.
    verdict.passed ? void(json.null()) : void(json.value(verdict.reason()));
    json.key("requirements").beginArray();
    for (const RequirementResult& req : verdict.requirements) {
        json.beginObject().key("id").value(req.id).key("title").value(req.title);
        json.key("passed").value(req.passed).key("outcome").value(req.outcome).key("finding").value(req.finding);
        // The value and limit keys appear only for requirements that judged a number.
        if (req.hasValue) json.key("value").value(req.value).key("limit").value(req.limit);
        json.endObject();
    }
    json.endArray();
    json.key("failed").beginArray();
    for (const std::string& id : verdict.failedIds()) json.value(id);
    json.endArray();
    return json.endObject().text();
}

std::string outcomeText(const AnalysisOutcome& outcome, const Verdict& verdict) {
    if (!outcome.error.empty()) return outcome.file + ": cannot analyse: " + outcome.error + "\n";
    // Counted through failedIds, which also holds the main reason, so the headline reads e.g. "3
    // of 12 requirements not met".
    const size_t failed = verdict.failedIds().size();
    std::string text = outcome.file + ": " + (verdict.passed ? "PASS" : "FAIL");
    text += verdict.passed ? " (all " + std::to_string(verdict.requirements.size()) + " requirements met)\n"
                           : " (" + std::to_string(failed) + " of " + std::to_string(verdict.requirements.size()) +
                                 " requirements not met)\n";
    if (!verdict.passed) text += "  main reason: " + verdict.reason() + "\n";
    for (const RequirementResult& req : verdict.requirements) {
        // Every mark is four characters ("off " and " -- " are padded), which keeps the title
        // column aligned.
        const char* mark = !req.passed ? "FAIL" : req.outcome == "passed" ? "pass" : req.outcome == "off" ? "off " : " -- ";
        char line[512];
        // The title is padded to 24 columns; snprintf cuts a longer line at 511 characters plus
        // the terminator.
        std::snprintf(line, sizeof line, "  %s  %-24s %s\n", mark, req.title.c_str(), req.finding.c_str());
        text += line;
    }
    if (outcome.status == VELA_OK) {
        const ImageAnalysisResult& r = outcome.record;
        // Eye B is printed before eye A.
        text += "  eyes " + point(r.eyeBX, r.eyeBY) + " and " + point(r.eyeAX, r.eyeAY) + ", mouth " +
                point(r.mouthX, r.mouthY) + "; suggested contrast stretch: gain " + formatNumber(r.contrastGain, 3) +
                ", offset " + formatNumber(r.contrastOffset, 1) + "\n";
    }
    return text;
}

}  // namespace vela_tool
