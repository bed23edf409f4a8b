// vela analyse: the findings of the quality analysis, with a verdict per requirement.
#include <cstdio>

#include "analysis.h"
#include "annotate.h"
#include "cli.h"

namespace vela_tool {

namespace {

int runAnalyse(const Arguments& args) {
    // Options named here are the only ones accepted; for a valued option given more than once,
    // value() keeps the last.
    const ParsedArguments parsed = parseArguments(args, {"--json", "--strict"}, {"--eyes", "--annotate", "--profile"});
    if (parsed.positional.empty()) throw UsageError("give at least one IMAGE");
    const bool several = parsed.positional.size() > 1;
    // --annotate names one output file and --eyes holds the eye centres of one photograph, so both
    // are refused with several images.
    if (several && (parsed.has("--eyes") || parsed.has("--annotate")))
        throw UsageError("--eyes and --annotate take a single IMAGE");
    std::optional<GivenEyes> eyes;
    if (const auto text = parsed.value("--eyes")) eyes = parseEyes(*text);
    const bool asJson = parsed.has("--json");
    const std::string profile = parsed.value("--profile").value_or("");
    // The profile is checked before any file is analysed, so a bad profile stops the command
    // before any output.
    checkProfile(profile);

    // A file that cannot be analysed always sets EXIT_BAD_INPUT, even after an earlier EXIT_FAILS;
    // EXIT_FAILS is set only while the code is still EXIT_OK.
    int exitCode = EXIT_OK;
    std::string json = several ? "[\n" : "";
    for (size_t i = 0; i < parsed.positional.size(); ++i) {
        Photo photo;
        const auto annotatePath = parsed.value("--annotate");
        AnnotationDetails details;
        // Annotation details are gathered only when --annotate was given; analyseFile fills
        // `photo` for the annotation.
        const AnalysisOutcome outcome =
            analyseFile(parsed.positional[i], eyes, &photo, annotatePath ? &details : nullptr);
        const Verdict verdict = judge(outcome, profile);
        if (!outcome.error.empty()) {
            std::fprintf(stderr, "vela: %s: %s\n", outcome.file.c_str(), outcome.error.c_str());
            exitCode = EXIT_BAD_INPUT;
        } else if (!verdict.passed && parsed.has("--strict") && exitCode == EXIT_OK) {
            exitCode = EXIT_FAILS;
        }
        // JSON output includes error outcomes, while text output skips them because the error
        // already went to the standard error stream; with one image the JSON is a single object,
        // with several a comma-separated array.
        if (asJson) {
            json += outcomeJson(outcome, verdict, true);
            json += i + 1 < parsed.positional.size() ? ",\n" : "\n";
        } else if (outcome.error.empty()) {
            std::fputs(outcomeText(outcome, verdict).c_str(), stdout);
        }
        if (annotatePath && outcome.error.empty()) {
            // Crop corners exist only for VELA_OK; for VELA_NO_FACE, for example, an empty vector
            // draws no portrait frame.
            const std::vector<cv::Point2f> corners =
                outcome.status == VELA_OK ? standardCropCorners(photo, outcome.record) : std::vector<cv::Point2f>();
            writeImage(*annotatePath,
                       annotatedImage(photo, outcome, verdict, corners, details));
        }
    }
    // The JSON is printed once, after every file, so error lines on the standard error stream come
    // first.
    if (asJson) std::fputs((json + (several ? "]\n" : "")).c_str(), stdout);
    return exitCode;
}

}  // namespace

VELA_TOOL_COMMAND(Command{
    "analyse", "analyse IMAGE... [--eyes X1,Y1,X2,Y2] [--json] [--annotate OUT.png] [--profile TEXT] [--strict]",
    "check photographs against the document-photo requirements",
    "  --eyes X1,Y1,X2,Y2  the two eye centres in image pixels (either order); the face is not searched for\n"
    "  --json              print every field of the result record and the verdicts as JSON\n"
    "                      (one object, or an array for several images)\n"
    "  --annotate OUT.png  also write the photograph with its marks and a legend of the verdicts\n"
    "  --profile TEXT      requirements switched off or limits changed, e.g. \"glasses=off;head_pose.yaw=8\"\n"
    "  --strict            exit with 1 when a photo fails a requirement\n"
    "The requirements and their thresholds: docs/requirements.md.",
    runAnalyse});

}  // namespace vela_tool
