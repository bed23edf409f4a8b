// The Exif reader on arbitrary bytes: it must never read outside the buffer, and it answers
// 0 (no orientation) or the 16-bit value stored.
#include <cstdio>

#include "core/image_input.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int orientation = vela::exifOrientation(data, size);
    VELA_FUZZ_CHECK(orientation >= 0 && orientation <= 0xFFFF);
    if (orientation != 0) {
        // Whatever value a file carries, applying it keeps a valid image.
        const cv::Mat image(3, 5, CV_8UC3, cv::Scalar(1, 2, 3));
        const cv::Mat turned = vela::applyOrientation(image, orientation);
        VELA_FUZZ_CHECK(turned.total() == image.total() && turned.type() == image.type());
    }
    return 0;
}
