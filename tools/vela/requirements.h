// The library's verdict on an analysed photograph, in the tool's terms, and how the tool writes
// it out (JSON, text). The requirements and their limits live in the library
// (VELA_JudgeMeasures); docs/requirements.md describes them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vela/vela.h"

namespace vela_tool {

// The outcome of analysing one photograph.
struct AnalysisOutcome {
    std::string file;
    std::string error;            // not empty: the photo could not be analysed (bad input)
    bool decoded = false;         // the photo was decoded and handed to the library
    int32_t status = VELA_ERROR;  // the analysis export's status (when decoded)
    ImageAnalysisResult record{}; // meaningful when status is VELA_OK
    VelaMeasures measures{};      // filled with the record; measures.size is 0 when not measured
    bool eyesGiven = false;
    int width = 0;
    int height = 0;
};

struct RequirementResult {
    std::string id;       // stable key, e.g. "head_pose"
    std::string title;    // e.g. "Head pose"
    bool passed = true;   // false only when the requirement failed
    std::string outcome;  // "passed", "failed", "off" (profile) or "not judged"
    std::string finding;  // plain words, e.g. "head turned: the nose points to the image's left"
    bool hasValue = false;
    double value = 0;     // the number judged and its limit, when hasValue
    double limit = 0;
};

struct Verdict {
    bool analysed = false;  // false: bad input, no requirement was judged
    bool passed = false;    // no requirement failed
    int mainReason = -1;    // index into requirements of the main failure
    std::vector<RequirementResult> requirements;

    // The failed requirements, the main reason first.
    std::vector<std::string> failedIds() const;
    // "Title: finding" of the main reason; empty when passed.
    std::string reason() const;
};

// The library's verdict (VELA_JudgeMeasures) of the outcome's measures under a profile
// ("glasses=off;head_pose.yaw=8"; empty: the default limits).
// requires: a profile VELA_CheckProfile accepts. ensures: an outcome with an error is not
// analysed; otherwise the library's requirements in its order.
// raises: std::runtime_error when the library refuses the measures or the profile.
Verdict judge(const AnalysisOutcome& outcome, const std::string& profile = "");

// Raises UsageError naming the reason when the library refuses the profile text.
void checkProfile(const std::string& profile);

// Every field of the record, named as in vela.h, then the verdicts, as one JSON object.
std::string outcomeJson(const AnalysisOutcome& outcome, const Verdict& verdict, bool indented);

// The findings as text for a terminal: a headline, one line per requirement, the points.
std::string outcomeText(const AnalysisOutcome& outcome, const Verdict& verdict);

}  // namespace vela_tool
