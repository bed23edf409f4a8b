// Image file reading for callers: the library's one file reader, handed out as pixels.
#include "vela/vela.h"

#include <string>

#include "api/boundary.h"
#include "api/output_images.h"
#include "core/image_input.h"

using namespace vela;

extern "C" {

// Reads the file through readImage and copies its pixels into a new OutputImage, which the caller
// later releases with VELA_FreeImage.
VELA_API int32_t VELA_ReadImageFile(const char* path, OutputImage** image) {
    return runExport(__func__, [&]() -> int32_t {
        if (!path || !image) return VELA_ERROR;
        const DecodedImage decoded = readImage(path);
        // An empty image means the read failed; refuse records the reader's problem after the
        // path, and *image is left untouched.
        if (decoded.image.empty()) {
            refuse((std::string(path) + ": " + decoded.problem).c_str());
            return VELA_ERROR;
        }
        OutputImage* out = makeOutputImage(decoded.image);
        if (!out) {
            refuse((std::string(path) + ": out of memory for the pixels").c_str());
            return VELA_ERROR;
        }
        *image = out;
        return VELA_OK;
    });
}

}  // extern "C"
