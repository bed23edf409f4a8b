// Face-location exports: every verified face of an image as (left, top, right, bottom) rows.
#include <vector>

#include "api/boundary.h"
#include "core/image_input.h"
#include "detect/face_location.h"

using namespace vela;

namespace {

// Hands the faces to the caller as one array of four int32 per face, right and bottom
// exclusive, released with VELA_SvDestroyRectangles. No face: a null array.
int32_t handOutFaces(const std::vector<cv::Rect>& faces, int32_t** rectangles, int32_t* count) {
    int32_t* values = faces.empty() ? nullptr : new int32_t[4 * faces.size()];
    for (size_t k = 0; k < faces.size(); ++k) {
        values[4 * k + 0] = faces[k].x;
        values[4 * k + 1] = faces[k].y;
        values[4 * k + 2] = faces[k].x + faces[k].width;
        values[4 * k + 3] = faces[k].y + faces[k].height;
    }
    *rectangles = values;
    *count = int32_t(faces.size());
    return VELA_OK;
}

int32_t locateFacesIn(const cv::Mat& image, int32_t** rectangles, int32_t* count) {
    std::vector<cv::Rect> faces;
    locateAllFaces(image, faces);
    return handOutFaces(faces, rectangles, count);
}

}  // namespace

extern "C" {

VELA_API int32_t VELA_LocateFaces(const ImageBuffer* image, int32_t** rectangles, int32_t* count) {
    return runExport(__func__, [&]() -> int32_t {
        if (!image || !rectangles || !count) return VELA_ERROR;
        return locateFacesIn(decodeCallerImage(*image), rectangles, count);
    });
}

VELA_API int32_t VELA_LocateFacesEx(const VelaMat* image, int32_t** rectangles, int32_t* count) {
    return runExport(__func__, [&]() -> int32_t {
        if (!image || !rectangles || !count) return VELA_ERROR;
        return locateFacesIn(*image, rectangles, count);
    });
}

}  // extern "C"
