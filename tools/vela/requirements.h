// The document-photo requirements the tool judges from an analysis record, each with a pass or
// fail verdict and its finding in plain words. docs/requirements.md describes every rule; the
// two thresholds the tool adds live here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vela/vela.h"

namespace vela_tool {

// The face texture score is the texture networks' output mapped to 0..1; below the middle the
// networks judge the skin texture degraded (blur, smoothing, print or screen).
constexpr float kMinTextureScore = 0.5f;
// The standard 3:4 portrait around the eyes may reach this far out of the photograph (the crop
// fills that part with white); more means the photo was framed too tightly.
constexpr float kMaxCropOutsideRatio = 0.02f;

// The outcome of analysing one photograph.
struct AnalysisOutcome {
    std::string file;
    std::string error;            // not empty: the photo could not be analysed (bad input)
    bool decoded = false;         // the photo was decoded and handed to the library
    int32_t status = VELA_ERROR;  // the analysis export's status (when decoded)
    ImageAnalysisResult record{}; // meaningful when status is VELA_OK
    bool eyesGiven = false;
    int width = 0;
    int height = 0;
};

struct RequirementResult {
    std::string id;       // stable key, e.g. "head_pose"
    std::string title;    // e.g. "Head pose"
    bool passed = true;
    std::string finding;  // plain words, e.g. "head turned: the nose points to the image's left"
};

struct Verdict {
    bool analysed = false;  // false: bad input, no requirement was judged
    bool passed = false;    // every requirement passed
    std::vector<RequirementResult> requirements;

    std::vector<std::string> failedIds() const;
};

// requires: nothing. ensures: for an analysed photo (status 0 or VELA_NO_FACE) one entry per
// requirement in a fixed order; a photo without a face fails "face_found" and nothing else is
// judged. An outcome with an error is not analysed.
Verdict judge(const AnalysisOutcome& outcome);

// Every field of the record, named as in vela.h, then the verdicts, as one JSON object.
std::string outcomeJson(const AnalysisOutcome& outcome, const Verdict& verdict, bool indented);

// The findings as text for a terminal: a headline, one line per requirement, the points.
std::string outcomeText(const AnalysisOutcome& outcome, const Verdict& verdict);

}  // namespace vela_tool
