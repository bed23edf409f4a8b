// Encoded image bytes through the face exports: face location, the quality analysis (faces
// searched for, and eyes given from the input's last bytes, inside the image or anywhere in
// int32), the portrait crop of its result and the contrast change of that crop. Each answers a
// documented status, leaves its outputs untouched on failure and keeps nothing once released.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/image_input.h"
#include "fuzz_support.h"
#include "vela/vela.h"

namespace {

// Faces are searched in images of this many pixels at most: detection and analysis cost grows
// with the image and a slow input only starves the search.
constexpr int64_t kMaxSearchedPixels = 320 * 320;

bool sameBytes(const ImageAnalysisResult& a, const ImageAnalysisResult& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void locateFaces(const ImageBuffer& buffer, const cv::Mat& decoded) {
    int32_t* rectangles = reinterpret_cast<int32_t*>(&rectangles);  // must be overwritten
    int32_t count = -5;
    const int32_t status = VELA_LocateFaces(&buffer, &rectangles, &count);
    VELA_FUZZ_CHECK(status == 0 || status == -1);
    if (status != 0) return;
    VELA_FUZZ_CHECK(count >= 0 && (count == 0) == (rectangles == nullptr));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t* r = rectangles + 4 * i;
        VELA_FUZZ_CHECK(0 <= r[0] && r[0] < r[2] && r[2] <= decoded.cols && 0 <= r[1] && r[1] < r[3] &&
                        r[3] <= decoded.rows);
    }
    VELA_FUZZ_CHECK(VELA_SvDestroyRectangles(&rectangles) == 0 && rectangles == nullptr);
}

// Eye positions for the given-eyes analysis and the crop: inside the image when the selector
// is even, any int32 when it is odd.
void chooseEyes(vela_fuzz::ParameterReader& parameters, const cv::Mat& decoded, ImageAnalysisResult& record) {
    const bool anyValue = parameters.byte() & 1;
    int32_t values[6];
    for (int32_t& v : values) {
        uint32_t raw = 0;
        for (int b = 0; b < 4; ++b) raw = (raw << 8) | parameters.byte();
        v = anyValue ? int32_t(raw) : int32_t(raw % uint32_t(std::max(decoded.cols, decoded.rows) + 1));
    }
    record.eyeAX = values[0];
    record.eyeAY = values[1];
    record.eyeBX = values[2];
    record.eyeBY = values[3];
    record.mouthX = values[4];
    record.mouthY = values[5];
}

void analyseAndCrop(const ImageBuffer& buffer, const cv::Mat& decoded, vela_fuzz::ParameterReader parameters) {
    for (int options : {1, 0}) {
        ImageAnalysisResult record;
        std::memset(&record, 0xA5, sizeof record);
        if (options == 0) chooseEyes(parameters, decoded, record);
        const ImageAnalysisResult before = record;
        const int32_t status = VELA_RunImageAnalysisEx(&buffer, &record, options);
        VELA_FUZZ_CHECK(status == 0 || status == -1 || status == -48);
        if (status != 0) {
            VELA_FUZZ_CHECK(sameBytes(record, before));  // left as it was
            if (options == 1) continue;
        }
        // The crop takes the eyes of the analysis, or the given ones when it failed.
        CroppedImage* crop = nullptr;
        const int32_t cropped = VELA_CropPicture(&buffer, record, &crop);
        VELA_FUZZ_CHECK(cropped == 0 || cropped == -1);
        if (cropped != 0) {
            VELA_FUZZ_CHECK(crop == nullptr);
            continue;
        }
        VELA_FUZZ_CHECK(crop && crop->image && crop->image->width == 480 && crop->image->height == 640);
        OutputImage* adjusted = nullptr;
        VELA_FUZZ_CHECK(VELA_ChangeContrastAndBrightness(crop, &adjusted, 1.2f, -10.f) == 0);
        VELA_FUZZ_CHECK(VELA_FreeImage(&adjusted) == 0);
        VELA_FUZZ_CHECK(VELA_FreeCroppedImage(&crop) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > size_t(INT32_MAX)) return 0;
    const ImageBuffer buffer{data, int32_t(size), 0, 0, 1};
    const cv::Mat decoded = vela::decodeImageBuffer(buffer);
    if (decoded.empty() || int64_t(decoded.cols) * decoded.rows > kMaxSearchedPixels) return 0;
    locateFaces(buffer, decoded);
    // Parameters come from the end of the input, where changes rarely break the image.
    const size_t tail = std::min<size_t>(size, 32);
    analyseAndCrop(buffer, decoded, vela_fuzz::ParameterReader{data + size - tail, tail});
    VELA_FUZZ_CHECK(VELA_FlushMemory() == 0);
    return 0;
}
