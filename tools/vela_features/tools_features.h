// The feature rows the training tools write, each the library's own computation.
#pragma once
#include <stdexcept>

#include <opencv2/core.hpp>

#include "api/image_input.h"
#include "detect/face_verification.h"

namespace vela_tools {

constexpr int kFaceVerifierRowSize = vela::kFaceDescriptorSize;

// The face verifier's input for a rectangle of the source's image, as scoring computes it.
// raises: for a rectangle that is not inside the image (the library requires it).
inline void faceVerifierRow(const vela::ImageSource& source, const cv::Rect& rect, float* out) {
    const cv::Mat& image = source.image();
    if (rect.area() != 0 && (rect & cv::Rect(0, 0, image.cols, image.rows)) != rect)
        throw std::runtime_error("rectangle outside the image");
    vela::faceVerifierInput(source, rect, out);
}

}  // namespace vela_tools
