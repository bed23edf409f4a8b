/*
 * Maps every channel of an 8-bit colour image through one linear convertTo pass into a new image,
 * leaving the input unchanged.
 */
#include "adjust/contrast_brightness.h"

#include "core/errors.h"

namespace vela {

cv::Mat changeContrastAndBrightness(const cv::Mat& image, double contrast, double brightness) {
    VL_ASSERT(image.empty() || image.type() == CV_8UC3);
    cv::Mat adjusted;
    image.convertTo(adjusted, CV_8UC3, contrast, brightness);
    return adjusted;
}

}  // namespace vela
