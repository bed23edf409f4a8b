// vela compare: the similarity of two face templates and the match decision at a chosen
// false-match rate.
#include <cstdio>

#include <opencv2/imgcodecs.hpp>

#include "cli.h"
#include "json.h"
#include "matching.h"
#include "vela/vela.h"

namespace vela_tool {

namespace {

int runCompare(const Arguments& args) {
    // "--json" is only ever tested with has() and "--fmr" is only ever read with value(), so the
    // first list holds bare flags and the second holds options that take a value.
    const ParsedArguments parsed = parseArguments(args, {"--json"}, {"--fmr"});
    if (parsed.positional.size() != 2) throw UsageError("give two template files A.tpl B.tpl");
    // The rate and its threshold are settled before any file is read. When --fmr is absent,
    // matchRate receives an empty optional.
    const MatchRate rate = matchRate(parsed.value("--fmr"));
    std::vector<unsigned char> bytes[2];
    // The sizes live in this array because each TemplateBuffer keeps a pointer to them. The array
    // must therefore outlive the VELA_CompareFaces call.
    int32_t sizes[2];
    for (int i = 0; i < 2; ++i) {
        const std::string& path = parsed.positional[size_t(i)];
        bytes[i] = readFileBytes(path);
        // An empty file is turned away before the image-reader check, so it never gets the
        // photograph hint.
        if (bytes[i].empty()) throw InputError(path, "empty file");
        // A photograph given where a template belongs: say how to make one.
        if (cv::haveImageReader(path))
            throw InputError(path, "a photograph, not a face template; make its template with "
                                   "`vela template " + path + " OUT.tpl` and compare the .tpl files");
        // The byte count is narrowed to the int32_t that TemplateBuffer points to.
        sizes[i] = int32_t(bytes[i].size());
    }
    // The sizes are passed, so the library refuses a file shorter than its header says.
    const TemplateBuffer a{bytes[0].data(), &sizes[0]}, b{bytes[1].data(), &sizes[1]};
    float score = 0;
    // score is used only when the call returns VELA_OK. On any other status the command throws
    // before reading it.
    const int32_t status = VELA_CompareFaces(a, b, &score);
    // The status does not say which file failed, so the message names both paths.
    if (status != VELA_OK)
        throw InputError(parsed.positional[0] + ", " + parsed.positional[1],
                         "not two comparable face templates (" + failureReason(status) + ")");
    // The JSON carries the threshold and the match decision as well as the score, so a reader does
    // not have to apply the rule again.
    if (parsed.has("--json")) {
        JsonWriter json;
        json.beginObject().key("a").value(parsed.positional[0]).key("b").value(parsed.positional[1]);
        json.key("similarity").value(double(score)).key("fmr").value(rate.rate);
        json.key("threshold").value(double(rate.threshold)).key("match").value(isMatch(score, rate)).endObject();
        std::printf("%s\n", json.text().c_str());
    } else {
        std::printf("similarity %s (1 identical, 0.293 orthogonal, 0 opposite): %s\n",
                    formatNumber(score, 4).c_str(), decisionText(score, rate).c_str());
    }
    return EXIT_OK;
}

}  // namespace

// Registers "compare" under the usage and help text that the tool prints.
VELA_TOOL_COMMAND(Command{"compare", "compare A.tpl B.tpl [--fmr 1%|0.1%] [--json]",
                          "similarity of two face templates, and whether they are the same person",
                          "  --fmr RATE  the false-match rate the decision keeps to: 1% (default) or 0.1%\n"
                          "  --json      print {\"a\", \"b\", \"similarity\", \"fmr\", \"threshold\", \"match\"}",
                          runCompare});

}  // namespace vela_tool
