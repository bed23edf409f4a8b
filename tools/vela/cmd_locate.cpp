// vela locate: every face the library finds in a photograph.
#include <cstdio>

#include "cli.h"
#include "json.h"
#include "photo.h"

namespace vela_tool {

namespace {

int runLocate(const Arguments& args) {
    const ParsedArguments parsed = parseArguments(args, {"--json"}, {});
    if (parsed.positional.size() != 1) throw UsageError("give one IMAGE");
    const Photo photo = loadPhoto(parsed.positional[0]);
    const ImageBuffer buffer = rawBuffer(photo.pixels);
    int32_t* rectangles = nullptr;
    int32_t count = 0;
    const int32_t status = VELA_LocateFaces(&buffer, &rectangles, &count);
    if (status != VELA_OK) throw InputError(photo.path, "face location failed (" + failureReason(status) + ")");
    // The rectangles are copied so the library's array can be freed at once. A null pointer or a
    // count of zero or less gives an empty list, and each face takes four values.
    std::vector<int32_t> faces(rectangles, rectangles + 4 * size_t(count > 0 && rectangles ? count : 0));
    // The array is released whatever the count, and before any output.
    VELA_SvDestroyRectangles(&rectangles);
    if (parsed.has("--json")) {
        JsonWriter json;
        json.beginObject().key("file").value(photo.path).key("faces").beginArray();
        // The condition i + 3 < size guarantees that all four values of a rectangle exist before
        // they are read.
        for (size_t i = 0; i + 3 < faces.size(); i += 4) {
            json.beginObject().key("left").value(faces[i]).key("top").value(faces[i + 1]);
            json.key("right").value(faces[i + 2]).key("bottom").value(faces[i + 3]).endObject();
        }
        std::printf("%s\n", json.endArray().endObject().text().c_str());
        return EXIT_OK;
    }
    // Only exactly one face drops the plural: 0 faces prints "0 faces", 4 values prints "1 face".
    std::printf("%s: %zu face%s\n", photo.path.c_str(), faces.size() / 4, faces.size() == 4 ? "" : "s");
    for (size_t i = 0; i + 3 < faces.size(); i += 4)
        std::printf("  left %d top %d right %d bottom %d (%d x %d)\n", faces[i], faces[i + 1], faces[i + 2],
                    faces[i + 3], faces[i + 2] - faces[i], faces[i + 3] - faces[i + 1]);
    return EXIT_OK;
}

}  // namespace

// Registers "locate".
VELA_TOOL_COMMAND(Command{"locate", "locate IMAGE [--json]",
                          "list every face found (50 x 50 pixels and more)",
                          "Rectangles are left, top, right, bottom in image pixels; right and bottom are exclusive.",
                          runLocate});

}  // namespace vela_tool
