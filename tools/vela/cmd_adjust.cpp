// vela white-balance, vela panel: the image adjustment utilities.
#include <cstdio>

#include "cli.h"
#include "photo.h"

namespace vela_tool {

namespace {

// Takes exactly one IMAGE and no options: with empty flag lists any "--name" argument raises
// UsageError. A status other than VELA_OK is raised as an InputError naming the photo, with the
// library's reason appended, so nothing is printed to the standard output.
int runWhiteBalance(const Arguments& args) {
    const ParsedArguments parsed = parseArguments(args, {}, {});
    if (parsed.positional.size() != 1) throw UsageError("give one IMAGE");
    const Photo photo = loadPhoto(parsed.positional[0]);
    const ImageBuffer buffer = rawBuffer(photo.pixels);
    // Both steps are printed only after VELA_OK, so these zeros never reach the output.
    int32_t steps[2] = {0, 0};
    const int32_t status = VELA_EvalWhiteBalanceCompensation(&buffer, steps);
    if (status != VELA_OK)
        throw InputError(photo.path, "no white-balance estimate: the middle band has no usable colour (" +
                                         failureReason(status) + ")");
    std::printf("%s: white-balance compensation steps %d %d (each -9..9; 0 0 is neutral)\n", photo.path.c_str(),
                steps[0], steps[1]);
    return EXIT_OK;
}

int runPanel(const Arguments& args) {
    const ParsedArguments parsed = parseArguments(args, {}, {});
    if (parsed.positional.size() != 1) throw UsageError("give one IMAGE");
    const Photo photo = loadPhoto(parsed.positional[0]);
    const ImageBuffer buffer = rawBuffer(photo.pixels);
    // Any status other than VELA_OK counts as "no panel": it is reported on the standard output
    // and still returns EXIT_OK.
    PanelFrame frame{};
    if (VELA_FindPanelFrame(&buffer, &frame) != VELA_OK) {
        std::printf("%s: no bright backdrop panel found\n", photo.path.c_str());
        return EXIT_OK;
    }
    std::printf("%s: panel left %d top %d right %d bottom %d\n", photo.path.c_str(), frame.left, frame.top,
                frame.right, frame.bottom);
    return EXIT_OK;
}

}  // namespace

// Registered while static objects are initialised; the empty help string means the command has no
// options.
VELA_TOOL_COMMAND(Command{"white-balance", "white-balance IMAGE",
                          "estimate the colour-balance compensation of a photograph", "", runWhiteBalance});
VELA_TOOL_COMMAND(Command{"panel", "panel IMAGE", "find a bright backdrop panel standing on the bottom edge", "",
                          runPanel});

}  // namespace vela_tool
