// Quality-analysis exports: the same analysis for an image file, an image in memory and a
// matrix.
#include <string>

#include "api/boundary.h"
#include "core/image_input.h"
#include "api/analysis_record.h"

using namespace vela;

extern "C" {

VELA_API int32_t VELA_RunImageAnalysis(const char* path, ImageAnalysisResult* result, int options) {
    // A null path becomes an empty path. It is copied before runExport so the lambda holds its own
    // string.
    const std::string imagePath = path ? path : "";
    return runExport(__func__, [&]() -> int32_t {
        if (!result) return VELA_ERROR;
        ImageSource source(imagePath);
        // With options' low byte 0, runImageAnalysis reads the eyes out of *result, so the record
        // is an input here as well as the output.
        return runImageAnalysis(source, *result, options);
    });
}

VELA_API int32_t VELA_RunImageAnalysisEx(const ImageBuffer* image, ImageAnalysisResult* result, int options) {
    return runExport(__func__, [&]() -> int32_t {
        if (!image || !result) return VELA_ERROR;
        ImageSource source(decodeCallerImage(*image));
        return runImageAnalysis(source, *result, options);
    });
}

VELA_API int32_t VELA_RunImageAnalysisMat(const VelaMat* image, ImageAnalysisResult* result, int options) {
    return runExport(__func__, [&]() -> int32_t {
        // An empty matrix is refused here, before any image source is built from it.
        if (!image || !result || image->empty()) return VELA_ERROR;
        ImageSource source(toU8C3(*image));
        return runImageAnalysis(source, *result, options);
    });
}

VELA_API int32_t VELA_RunImageAnalysisDetails(const ImageBuffer* image, ImageAnalysisResult* result, int options,
                                              AnalysisDetails* details) {
    return runExport(__func__, [&]() -> int32_t {
        // This is the only analysis export that passes details, so only this one hands out the
        // face box, the mid-face point and the background mask.
        if (!image || !result || !details) return VELA_ERROR;
        ImageSource source(decodeCallerImage(*image));
        return runImageAnalysis(source, *result, options, details);
    });
}

}  // extern "C"
