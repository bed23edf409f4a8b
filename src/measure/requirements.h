// The document-photo requirements and the verdict: one table of requirements (id, title, the
// measure each reads, its limits), profiles that switch requirements off or change limits, and
// the verdict of a measured face with its main reason first. docs/requirements.md describes
// every rule and where each limit comes from.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "measure/measures.h"

namespace vela {

// Which rules the landmark measures decide on photographs, by what they measure on held-out
// faces (training/REPORT.md, landmark card). Pose: the angles read from the landmarks fail 93.5 %
// of faces turned or tilted 13 degrees or more and pass 94.7 % of faces within 3 degrees at the
// 8-degree limit, where the pose machines' bits find 46-86 % of such turns: adopted. Eye and
// mouth openness, on the same held-out faces through the whole analysis: the smaller eye
// openness under 0.14 finds 97.3 % of closed eyes with 3.5 % false alarms, where the record's
// eye-state bits find 93.2 % with 9.0 %; the mouth openness over 0.10 finds 75.6 % of open
// mouths with 1.7 % false alarms, where the mouth-patch bit finds 55.7 % with 5.4 %: adopted
// (`landmarksDecide` of the measures), with those limits as the defaults. Where the mouth-open
// model's score is measured it decides mouth_closed instead of the gap (REPORT, mouth-open card).
constexpr bool kLandmarkPoseAdopted = true;
constexpr bool kLandmarkRulesAdopted = true;

enum class RequirementOutcome { Passed, Failed, Off, NotJudged };

struct RequirementResult {
    std::string id;     // stable key, e.g. "head_pose"
    std::string title;  // e.g. "Head pose"
    RequirementOutcome outcome = RequirementOutcome::Passed;
    bool hasValue = false;  // value and limit hold the number judged and its limit
    float value = 0;
    float limit = 0;
    std::string finding;  // plain words
};

struct Verdict {
    bool passed = false;
    int mainReason = -1;  // index into requirements of the main failure; -1 when passed
    std::vector<RequirementResult> requirements;

    // The failed requirements, the main reason first, then by how much each explains.
    std::vector<std::string> failedIds() const;
};

// A requirement of the table: what it is called and the measure it reads.
struct RequirementInfo {
    const char* id;
    const char* title;
    const char* measure;  // the measure (or record bits, when the measure is not available)
};

// A limit a profile may change: "ID.NAME", its default and the range a profile may set.
struct LimitInfo {
    const char* requirement;
    const char* name;
    float defaultValue;
    float min;
    float max;
};

// The table, in the verdict's order.
const std::vector<RequirementInfo>& requirementTable();
const std::vector<LimitInfo>& limitTable();

// Requirements switched off and limits changed; everything else as in the table.
struct Profile {
    std::set<std::string> off;
    std::map<std::string, float> limits;  // "head_pose.yaw" -> 8

    // requires: a key of limitTable ("head_pose.yaw"). ensures: the profile's value or the default.
    float limit(const std::string& key) const;
    bool isOff(const std::string& id) const { return off.count(id) > 0; }
};

// Parses "ID=off;ID=on;ID.LIMIT=NUMBER" (items separated by ';', spaces around items and '='
// ignored, empty items skipped). Returns "" and fills `profile`, or the reason the text is
// refused (unknown requirement or limit, not a number, out of range, a requirement that cannot
// be switched off); then `profile` keeps what it held.
std::string parseProfile(const std::string& text, Profile& profile);

// requires: measures with analysisStatus VELA_OK or VELA_NO_FACE.
// ensures: without a record, face_found only (and face_size when face location found a face);
// otherwise one result per requirement of the table in its order. Requirements switched off
// are Off; a greyscale photo's skin colour is NotJudged; failures that follow from a failure
// ranked above them are NotJudged; mainReason is the highest-ranked failure.
Verdict judge(const FaceMeasures& measures, const Profile& profile);

}  // namespace vela
