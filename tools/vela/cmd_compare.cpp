// vela compare: the similarity of two face templates.
#include <cstdio>

#include "cli.h"
#include "json.h"
#include "vela/vela.h"

namespace vela_tool {

namespace {

int runCompare(const Arguments& args) {
    const ParsedArguments parsed = parseArguments(args, {"--json"}, {});
    if (parsed.positional.size() != 2) throw UsageError("give two template files A.tpl B.tpl");
    std::vector<unsigned char> bytes[2];
    int32_t sizes[2];
    for (int i = 0; i < 2; ++i) {
        bytes[i] = readFileBytes(parsed.positional[size_t(i)]);
        if (bytes[i].empty()) throw InputError(parsed.positional[size_t(i)], "empty file");
        sizes[i] = int32_t(bytes[i].size());
    }
    // The sizes are passed, so the library refuses a file shorter than its header says.
    const TemplateBuffer a{bytes[0].data(), &sizes[0]}, b{bytes[1].data(), &sizes[1]};
    float score = 0;
    const int32_t status = VELA_CompareFaces(a, b, &score);
    if (status != VELA_OK)
        throw InputError(parsed.positional[0] + ", " + parsed.positional[1],
                         "not two comparable face templates (" + failureReason(status) + ")");
    if (parsed.has("--json")) {
        JsonWriter json;
        json.beginObject().key("a").value(parsed.positional[0]).key("b").value(parsed.positional[1]);
        json.key("similarity").value(double(score)).endObject();
        std::printf("%s\n", json.text().c_str());
    } else {
        std::printf("similarity %s (1 identical, 0.293 orthogonal, 0 opposite)\n",
                    formatNumber(score, 4).c_str());
    }
    return EXIT_OK;
}

}  // namespace

VELA_TOOL_COMMAND(Command{"compare", "compare A.tpl B.tpl [--json]", "similarity of two face templates",
                          "  --json  print {\"a\", \"b\", \"similarity\"}", runCompare});

}  // namespace vela_tool
