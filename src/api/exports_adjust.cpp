// Image adjustment exports: contrast and brightness of a cut-out face, white-balance
// evaluation, and the panel-frame finder.
#include <algorithm>
#include <cstdint>

#include "adjust/contrast_brightness.h"
#include "adjust/panel_frame.h"
#include "adjust/white_balance.h"
#include "api/boundary.h"
#include "core/image_input.h"
#include "api/output_images.h"

using namespace vela;

namespace {

// The crop's image record is read in place as the raw-pixel image buffer it is laid out as;
// a record whose sizes promise more pixel bytes than it holds is refused.
bool holdsItsPixels(const OutputImage& record) {
    const int64_t rawBytes = int64_t(std::max(record.width, 0)) * std::max(record.height, 0) * 3;
    return record.isEncoded || rawBytes <= record.dataSize;
}

ImageBuffer asImageBuffer(const OutputImage& record) {
    return ImageBuffer{record.data, record.dataSize, record.width, record.height, record.isEncoded};
}

}  // namespace

extern "C" {

VELA_API int32_t VELA_ChangeContrastAndBrightness(const CroppedImage* crop, OutputImage** out, float contrast,
                                                  float brightness) {
    return runExport(__func__, [&]() -> int32_t {
        // Only a crop the library still holds is read: a stale or foreign pointer is never
        // dereferenced.
        if (!out || !isHeldCroppedImage(crop)) return VELA_ERROR;
        const OutputImage& record = *crop->image;
        if (!holdsItsPixels(record)) return VELA_ERROR;
        const cv::Mat pixels = decodeImageBuffer(asImageBuffer(record));
        OutputImage* adjusted = makeOutputImage(changeContrastAndBrightness(pixels, contrast, brightness));
        if (!adjusted) return VELA_ERROR;
        *out = adjusted;
        return VELA_OK;
    });
}

VELA_API int32_t VELA_EvalWhiteBalanceCompensation(const ImageBuffer* image, int32_t* steps) {
    return runExport(__func__, [&]() -> int32_t {
        if (!image || !steps) return VELA_ERROR;
        const std::optional<cv::Vec2i> compensation = evalWhiteBalance(decodeCallerImage(*image));
        if (!compensation) return VELA_ERROR;
        steps[0] = (*compensation)[0];
        steps[1] = (*compensation)[1];
        return VELA_OK;
    });
}

VELA_API int32_t VELA_FindPanelFrame(const ImageBuffer* image, PanelFrame* frame) {
    return runExport(__func__, [&]() -> int32_t {
        if (!image || !frame) return VELA_ERROR;
        const cv::Rect found = findPanelFrame(decodeCallerImage(*image));
        if (found.width == 0 && found.height == 0) return VELA_ERROR;
        *frame = PanelFrame{found.x, found.y, found.x + found.width, found.y + found.height};
        return VELA_OK;
    });
}

}  // extern "C"
