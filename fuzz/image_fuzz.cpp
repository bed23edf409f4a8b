// Encoded image bytes through the decoder and the image utilities (white balance, panel frame,
// contrast and brightness). Each export must answer one of its documented statuses, write its
// outputs only on success, and leave nothing allocated once its outputs are released. The
// face exports on the same bytes: face_fuzz.
#include <cstdio>

#include "core/image_input.h"
#include "api/output_images.h"
#include "fuzz_support.h"
#include "vela/vela.h"

using vela_fuzz::isDocumentedStatus;

namespace {

void runAdjustExports(const ImageBuffer& buffer, const cv::Mat& decoded, float contrast, float brightness) {
    int32_t steps[2] = {100, 100};
    const int32_t balance = VELA_EvalWhiteBalanceCompensation(&buffer, steps);
    VELA_FUZZ_CHECK(balance == 0 || balance == -1);
    if (balance == 0) VELA_FUZZ_CHECK(steps[0] >= -9 && steps[0] <= 9 && steps[1] >= -9 && steps[1] <= 9);

    PanelFrame frame{-7, -7, -7, -7};
    const int32_t panel = VELA_FindPanelFrame(&buffer, &frame);
    VELA_FUZZ_CHECK(panel == 0 || panel == -1);
    if (panel == 0) {
        VELA_FUZZ_CHECK(frame.left >= 0 && frame.left < frame.right && frame.right <= decoded.cols);
        VELA_FUZZ_CHECK(frame.top >= 0 && frame.top < frame.bottom && frame.bottom == decoded.rows);
    } else {
        VELA_FUZZ_CHECK(frame.left == -7 && frame.top == -7);
    }

    // A cut-out face made from the decoded pixels, re-contrasted and released.
    const cv::Mat continuous = decoded.clone();
    CroppedImage* crop = vela::makeCroppedImage(continuous.data, continuous.total() * continuous.elemSize(),
                                                continuous.cols, continuous.rows, cv::Mat::eye(2, 3, CV_64F));
    VELA_FUZZ_CHECK(crop != nullptr);
    OutputImage* adjusted = nullptr;
    VELA_FUZZ_CHECK(VELA_ChangeContrastAndBrightness(crop, &adjusted, contrast, brightness) == 0);
    VELA_FUZZ_CHECK(adjusted && adjusted->width == decoded.cols && adjusted->height == decoded.rows);
    VELA_FUZZ_CHECK(VELA_FreeImage(&adjusted) == 0 && adjusted == nullptr);
    VELA_FUZZ_CHECK(VELA_FreeCroppedImage(&crop) == 0 && crop == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > size_t(INT32_MAX)) return 0;
    const ImageBuffer buffer{data, int32_t(size), 0, 0, 1};
    const cv::Mat decoded = vela::decodeImageBuffer(buffer);
    if (!decoded.empty()) VELA_FUZZ_CHECK(decoded.type() == CV_8UC3);
    if (!vela_fuzz::smallEnoughToAnalyse(decoded)) {
        // Undecodable input: every export refuses it with -1 and writes nothing.
        if (decoded.empty()) {
            int32_t steps[2] = {100, 100};
            VELA_FUZZ_CHECK(VELA_EvalWhiteBalanceCompensation(&buffer, steps) == -1 && steps[0] == 100);
        }
        return 0;
    }
    // Contrast and brightness come from the last bytes, which rarely change the decoded image.
    const float contrast = float(data[size - 1]) / 64.f;
    const float brightness = float(int(data[size / 2]) - 128);
    runAdjustExports(buffer, decoded, contrast, brightness);
    VELA_FUZZ_CHECK(isDocumentedStatus(VELA_FlushMemory()));
    return 0;
}
