// vela crop: the face cut out in the standard document layout (480 x 640, eyes level and 120
// pixels apart).
#include <cstdio>

#include "analysis.h"
#include "cli.h"

namespace vela_tool {

namespace {

int runCrop(const Arguments& args) {
    const ParsedArguments parsed = parseArguments(args, {}, {"--eyes"});
    if (parsed.positional.size() != 2) throw UsageError("give IMAGE and OUT.png");
    const std::string& input = parsed.positional[0];
    const std::string& output = parsed.positional[1];
    const Photo photo = loadPhoto(input);
    ImageAnalysisResult record{};
    // With --eyes, analysis is skipped. The record stays zero-initialised apart from the eyes, so
    // its mouth is (0, 0) and is not printed below.
    if (const auto text = parsed.value("--eyes")) {
        putEyes(parseEyes(*text), record);
    } else {
        // std::nullopt is passed as the second argument to analysePhoto.
        const AnalysisOutcome outcome = analysePhoto(photo, std::nullopt);
        if (!outcome.error.empty()) throw InputError(input, outcome.error);
        if (outcome.status == VELA_NO_FACE) throw InputError(input, "no face found to crop");
        record = outcome.record;
        // Only eye A is checked: a position of exactly (0, 0) is read as "not located", the same
        // convention used for the mouth below.
        if (record.eyeAX == 0 && record.eyeAY == 0) throw InputError(input, "the eyes were not located; give --eyes");
    }
    const ImageBuffer buffer = rawBuffer(photo.pixels);
    CroppedImage* crop = nullptr;
    // On success the library allocates crop, and every path that continues after this point frees
    // it with VELA_FreeCroppedImage.
    const int32_t status = VELA_CropPicture(&buffer, record, &crop);
    if (status != VELA_OK || !crop || !crop->image)
        throw InputError(input, "the crop failed (" + failureReason(status) + ")");
    // This cv::Mat wraps the library's pixel buffer without copying it. It must therefore be
    // written out before VELA_FreeCroppedImage releases the buffer.
    const cv::Mat pixels(crop->image->height, crop->image->width, CV_8UC3, crop->image->data);
    try {
        writeImage(output, pixels);
    } catch (...) {
        // The crop is freed before the write error propagates, so a failed write does not leave
        // the library allocation behind.
        VELA_FreeCroppedImage(&crop);
        throw;
    }
    // A mouth at (0, 0) was not known; its mapped place means nothing.
    const bool mouthKnown = record.mouthX != 0 || record.mouthY != 0;
    // Eye B is printed before eye A.
    std::printf("%s: %d x %d portrait written to %s (eyes (%d, %d) and (%d, %d)", input.c_str(), crop->image->width,
                crop->image->height, output.c_str(), crop->eyeBX, crop->eyeBY, crop->eyeAX, crop->eyeAY);
    if (mouthKnown) std::printf(", mouth (%d, %d)", crop->mouthX, crop->mouthY);
    std::printf(")\n");
    // The crop is freed only after its size, eyes and mouth have been read for the report above.
    VELA_FreeCroppedImage(&crop);
    return EXIT_OK;
}

}  // namespace

VELA_TOOL_COMMAND(Command{"crop", "crop IMAGE OUT.png [--eyes X1,Y1,X2,Y2]",
                          "cut the face out as a 480 x 640 document portrait",
                          "  --eyes X1,Y1,X2,Y2  the two eye centres (either order) instead of locating them\n"
                          "Parts of the portrait outside the photograph come out white.",
                          runCrop});

}  // namespace vela_tool
