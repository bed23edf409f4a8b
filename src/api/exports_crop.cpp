// Portrait crop exports: the face cut out in the standard document layout.
#include <cmath>

#include "api/boundary.h"
#include "core/image_input.h"
#include "api/output_images.h"
#include "crop/face_crop.h"

using namespace vela;

namespace {

// Eyes closer than a pixel leave the crop rectangle without extent.
bool eyesApart(const ImageAnalysisResult& analysis) {
    // The differences are taken in double, so large opposite coordinates cannot overflow int.
    // Example: equal eyes at (100, 200) give a distance of 0, and the crop is refused.
    const double dx = double(analysis.eyeAX) - analysis.eyeBX;
    const double dy = double(analysis.eyeAY) - analysis.eyeBY;
    return std::sqrt(dx * dx + dy * dy) >= 1.0;
}

int32_t cropToCaller(const cv::Mat& image, const ImageAnalysisResult& analysis, CroppedImage** out) {
    if (!out || image.empty() || !eyesApart(analysis)) return VELA_ERROR;
    // All three points, including the mouth, must lie within the given range before they are
    // turned into floats.
    for (const cv::Point point : {cv::Point(analysis.eyeAX, analysis.eyeAY), cv::Point(analysis.eyeBX, analysis.eyeBY),
                                  cv::Point(analysis.mouthX, analysis.mouthY)})
        if (!withinGivenRange(point)) return VELA_ERROR;
    FacePoints points;
    points.eyeA = cv::Point2f(float(analysis.eyeAX), float(analysis.eyeAY));
    points.eyeB = cv::Point2f(float(analysis.eyeBX), float(analysis.eyeBY));
    points.mouth = cv::Point2f(float(analysis.mouthX), float(analysis.mouthY));
    FaceCrop crop;
    cropPortrait(image, points, crop, 120.0);

    const cv::Mat& pixels = crop.image;
    // The crop's pixel bytes, size and transform go into a new record. A null result means it
    // could not be made, and *out is left unchanged.
    CroppedImage* result = makeCroppedImage(pixels.data, pixels.total() * pixels.elemSize(), pixels.cols, pixels.rows,
                                            crop.transform);
    if (!result) return VELA_ERROR;
    // The record carries the face points as the crop reports them, not the caller's input points.
    result->eyeAX = crop.eyeA.x;
    result->eyeAY = crop.eyeA.y;
    result->eyeBX = crop.eyeB.x;
    result->eyeBY = crop.eyeB.y;
    result->mouthX = crop.mouth.x;
    result->mouthY = crop.mouth.y;
    *out = result;
    return VELA_OK;
}

}  // namespace

extern "C" {

// The analysis comes by value, so only its eye and mouth fields of that copy steer the crop.
VELA_API int32_t VELA_CropPicture(const ImageBuffer* image, ImageAnalysisResult analysis, CroppedImage** out) {
    return runExport(__func__, [&]() -> int32_t {
        if (!image) return VELA_ERROR;
        return cropToCaller(decodeCallerImage(*image), analysis, out);
    });
}

VELA_API int32_t VELA_CropPictureMat(const VelaMat* image, ImageAnalysisResult analysis, CroppedImage** out) {
    return runExport(__func__, [&]() -> int32_t {
        // An empty matrix is refused before conversion, and a null out is refused inside
        // cropToCaller.
        if (!image || image->empty()) return VELA_ERROR;
        return cropToCaller(toU8C3(*image), analysis, out);
    });
}

}  // extern "C"
