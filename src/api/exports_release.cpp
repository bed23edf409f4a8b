// Release exports: they work on the registries alone.
#include "api/boundary.h"
#include "api/output_images.h"

using namespace vela;

extern "C" {

// A null handle address gives VELA_NOT_OWNED; the caller's pointer is cleared only when
// releaseOutputImage reports VELA_OK, and any other status is passed back with the pointer
// unchanged.
VELA_API int32_t VELA_FreeImage(OutputImage** image) {
    return runExport(__func__, [&]() -> int32_t {
        if (!image) return VELA_NOT_OWNED;
        const int32_t status = releaseOutputImage(*image);
        if (status == VELA_OK) *image = nullptr;
        return status;
    });
}

VELA_API int32_t VELA_FreeCroppedImage(CroppedImage** image) {
    return runExport(__func__, [&]() -> int32_t {
        if (!image) return VELA_NOT_OWNED;
        const int32_t status = releaseCroppedImage(*image);
        if (status == VELA_OK) *image = nullptr;
        return status;
    });
}

// Empties every registry through flushRegistries and reports VELA_OK whenever that returns.
VELA_API int32_t VELA_FlushMemory(void) {
    return runExport(__func__, []() -> int32_t {
        flushRegistries();
        return VELA_OK;
    });
}

// Frees an array from VELA_LocateFaces or VELA_SvDetect with delete[], matching their new[]; a
// null address or null array is accepted, and clearing the pointer makes a second call delete
// nothing.
VELA_API int32_t VELA_SvDestroyRectangles(int32_t** rectangles) {
    return runExport(__func__, [&]() -> int32_t {
        if (rectangles) {
            delete[] *rectangles;
            *rectangles = nullptr;
        }
        return VELA_OK;
    });
}

// Frees the label and score arrays independently, so either address may be null.
VELA_API int32_t VELA_SvDestroyVectors(int32_t** labels, float** scores) {
    return runExport(__func__, [&]() -> int32_t {
        if (labels) {
            delete[] *labels;
            *labels = nullptr;
        }
        if (scores) {
            delete[] *scores;
            *scores = nullptr;
        }
        return VELA_OK;
    });
}

}  // extern "C"
