#include "requirements.h"

#include <cstdio>

#include "cli.h"
#include "json.h"

namespace vela_tool {

namespace {

RequirementResult rule(const char* id, const char* title, bool passed, std::string finding) {
    return RequirementResult{id, title, passed, std::move(finding)};
}

std::string percent(float ratio) { return formatNumber(100.0 * ratio, 1) + " %"; }

RequirementResult headPose(const ImageAnalysisResult& r) {
    if (r.poseFrontal) return rule("head_pose", "Head pose", true, "frontal");
    std::string finding;
    const auto add = [&finding](const char* text) { finding += (finding.empty() ? "" : "; ") + std::string(text); };
    if (r.poseYawA) add("head turned: the nose points to the image's left");
    if (r.poseYawB) add("head turned: the nose points to the image's right");
    if (r.posePitchA) add("chin raised");
    if (r.posePitchB) add("chin lowered");
    if (finding.empty()) add("head tilted sideways: the eye line is not level");
    return rule("head_pose", "Head pose", false, finding);
}

RequirementResult eyesOpen(const ImageAnalysisResult& r) {
    if (r.eyeStateA0) return rule("eyes_open", "Eyes open", false, "both eyes closed");
    if (r.eyeStateA2) return rule("eyes_open", "Eyes open", false, "one eye closed, or both half closed");
    return rule("eyes_open", "Eyes open", true, "open");
}

RequirementResult eyesVisible(const ImageAnalysisResult& r) {
    if (r.eyeStateB0)
        return rule("eyes_visible", "Eyes visible", false, "eyes hidden (hair, a hand, tinted lenses or glare)");
    if (r.eyeStateB2) return rule("eyes_visible", "Eyes visible", false, "eyes in shadow: too dark to see the iris");
    return rule("eyes_visible", "Eyes visible", true, "clearly visible");
}

RequirementResult gaze(const ImageAnalysisResult& r) {
    if (r.eyeSideTrained) return rule("gaze", "Looking at the camera", false, "gaze turned to the image's left");
    if (r.eyeSideMirrored) return rule("gaze", "Looking at the camera", false, "gaze turned to the image's right");
    return rule("gaze", "Looking at the camera", true, "looking straight ahead");
}

RequirementResult glasses(const ImageAnalysisResult& r) {
    if (r.glassesHeavy)
        return rule("glasses", "Glasses", false,
                    "heavy glasses: thick or dark frames, tinted lenses, or eyes hidden behind them");
    if (r.glasses) return rule("glasses", "Glasses", true, "clear glasses with thin frames (allowed)");
    return rule("glasses", "Glasses", true, "no glasses");
}

RequirementResult expression(const ImageAnalysisResult& r) {
    if (r.mouthStateSecond) return rule("expression", "Neutral expression", false, "smiling");
    if (r.mouthStateNotFirst) return rule("expression", "Neutral expression", false, "expression not neutral");
    return rule("expression", "Neutral expression", true, "neutral");
}

RequirementResult texture(const ImageAnalysisResult& r) {
    const std::string score = "texture score " + formatNumber(r.textureScore, 2);
    if (!(r.textureScore >= kMinTextureScore))
        return rule("texture", "Natural skin texture", false,
                    score + " below " + formatNumber(kMinTextureScore, 2) +
                        ": looks degraded (blur, smoothing, compression, print or screen)");
    return rule("texture", "Natural skin texture", true, score);
}

RequirementResult framing(const ImageAnalysisResult& r) {
    const float outside = r.cropOutsideRatio;
    if (!(outside <= kMaxCropOutsideRatio))
        return rule("framing", "Room around the head", false,
                    percent(outside) + " of the standard 3:4 portrait lies outside the photograph (at most " +
                        percent(kMaxCropOutsideRatio) + ")");
    if (outside > 0)
        return rule("framing", "Room around the head", true,
                    percent(outside) + " of the standard 3:4 portrait lies outside the photograph (allowed)");
    return rule("framing", "Room around the head", true, "the standard 3:4 portrait fits inside the photograph");
}

std::string point(int32_t x, int32_t y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

}  // namespace

std::vector<std::string> Verdict::failedIds() const {
    std::vector<std::string> ids;
    for (const RequirementResult& r : requirements)
        if (!r.passed) ids.push_back(r.id);
    return ids;
}

Verdict judge(const AnalysisOutcome& outcome) {
    Verdict verdict;
    if (!outcome.error.empty()) return verdict;
    verdict.analysed = true;
    if (outcome.status == VELA_NO_FACE) {
        verdict.requirements.push_back(rule("face_found", "Face found", false, "no face found"));
        return verdict;
    }
    const ImageAnalysisResult& r = outcome.record;
    std::vector<RequirementResult>& out = verdict.requirements;
    out.push_back(rule("face_found", "Face found", true, outcome.eyesGiven ? "eyes given" : "face found"));
    out.push_back(rule("single_face", "One person", r.faceCount <= 1,
                       r.faceCount <= 1 ? "one face"
                                        : std::to_string(r.faceCount) + " faces: a document photo shows one person"));
    out.push_back(rule("features_found", "Eyes and mouth located", !r.featureNotFound,
                       r.featureNotFound ? "the eyes or the mouth could not be located reliably" : "located"));
    out.push_back(headPose(r));
    out.push_back(eyesOpen(r));
    out.push_back(eyesVisible(r));
    out.push_back(gaze(r));
    out.push_back(rule("red_eye", "No red eye", !r.redPupil, r.redPupil ? "red pupils" : "no red pupils"));
    out.push_back(glasses(r));
    out.push_back(rule("mouth_closed", "Mouth closed", !r.mouthPatchFlagged, r.mouthPatchFlagged ? "mouth open" : "closed"));
    out.push_back(expression(r));
    out.push_back(rule("skin_colour", "Natural skin colour", r.skinColourOk,
                       r.skinColourOk ? "natural" : "skin colour looks unnatural (colour cast or white balance)"));
    out.push_back(rule("exposure", "Exposure", !r.exposureRangeBad,
                       r.exposureRangeBad ? "too few grey levels in the face, or clipped highlights" : "good tonal range"));
    out.push_back(rule("sharpness", "Sharpness", !r.detailClassA,
                       r.detailClassA ? "the face lacks detail: blurred or smoothed" : "sharp"));
    out.push_back(texture(r));
    out.push_back(rule("background", "Plain background", !r.backgroundBad,
                       r.backgroundBad ? "background not plain: colour changes or texture behind the person" : "plain"));
    out.push_back(framing(r));
    verdict.passed = true;
    for (const RequirementResult& req : out) verdict.passed = verdict.passed && req.passed;
    return verdict;
}

std::string outcomeJson(const AnalysisOutcome& outcome, const Verdict& verdict, bool indented) {
    JsonWriter json(indented);
    json.beginObject().key("file").value(outcome.file);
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
    if (outcome.status != VELA_OK) {
        json.null();
    } else {
        const ImageAnalysisResult& r = outcome.record;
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
    json.key("requirements").beginArray();
    for (const RequirementResult& req : verdict.requirements) {
        json.beginObject().key("id").value(req.id).key("title").value(req.title);
        json.key("passed").value(req.passed).key("finding").value(req.finding).endObject();
    }
    json.endArray();
    json.key("failed").beginArray();
    for (const std::string& id : verdict.failedIds()) json.value(id);
    json.endArray();
    return json.endObject().text();
}

std::string outcomeText(const AnalysisOutcome& outcome, const Verdict& verdict) {
    if (!outcome.error.empty()) return outcome.file + ": cannot analyse: " + outcome.error + "\n";
    const size_t failed = verdict.failedIds().size();
    std::string text = outcome.file + ": " + (verdict.passed ? "PASS" : "FAIL");
    text += verdict.passed ? " (all " + std::to_string(verdict.requirements.size()) + " requirements met)\n"
                           : " (" + std::to_string(failed) + " of " + std::to_string(verdict.requirements.size()) +
                                 " requirements not met)\n";
    for (const RequirementResult& req : verdict.requirements) {
        char line[512];
        std::snprintf(line, sizeof line, "  %s  %-24s %s\n", req.passed ? "pass" : "FAIL", req.title.c_str(),
                      req.finding.c_str());
        text += line;
    }
    if (outcome.status == VELA_OK) {
        const ImageAnalysisResult& r = outcome.record;
        text += "  eyes " + point(r.eyeBX, r.eyeBY) + " and " + point(r.eyeAX, r.eyeAY) + ", mouth " +
                point(r.mouthX, r.mouthY) + "; suggested contrast stretch: gain " + formatNumber(r.contrastGain, 3) +
                ", offset " + formatNumber(r.contrastOffset, 1) + "\n";
    }
    return text;
}

}  // namespace vela_tool
