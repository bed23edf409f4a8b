// vela template: the face template of a photograph, written as its serialised bytes.
#include <cstdio>

#include "cli.h"
#include "templates.h"

namespace vela_tool {

namespace {

int runTemplate(const Arguments& args) {
    const ParsedArguments parsed = parseArguments(args, {}, {"--face"});
    if (parsed.positional.size() != 2) throw UsageError("give IMAGE and OUT.tpl");
    const Photo photo = loadPhoto(parsed.positional[0]);
    cv::Mat face;
    // extractTemplate returns the serialised template and also fills face with the normalised face
    // image.
    const std::vector<unsigned char> bytes = extractTemplate(photo, &face);
    // The template is written before --face is handled, so a missing face image does not stop the
    // template from being saved.
    writeFileBytes(parsed.positional[1], bytes.data(), bytes.size());
    int quality = 0;
    // The result of readTemplateHeader is not checked. If it does not set quality, the report
    // prints 0.
    readTemplateHeader(bytes, &quality);
    std::printf("%s: template of %zu bytes (image quality %d of 100) written to %s\n", photo.path.c_str(),
                bytes.size(), quality, parsed.positional[1].c_str());
    if (const auto facePath = parsed.value("--face")) {
        // The error names the --face path, because it is that file which cannot be written.
        if (face.empty()) throw InputError(*facePath, "the library handed out no normalised face");
        writeImage(*facePath, face);
    }
    return EXIT_OK;
}

}  // namespace

// Registers "template".
VELA_TOOL_COMMAND(Command{"template", "template IMAGE OUT.tpl [--face FACE.png]",
                          "extract the face template of a photograph (for compare and watchlist)",
                          "  --face FACE.png  also write the normalised 128 x 128 face the template was made from",
                          runTemplate});

}  // namespace vela_tool
