// The feature rows the training tools write, each the library's own computation.
#pragma once
#include <stdexcept>

#include <opencv2/core.hpp>

#include "api/image_input.h"
#include "api/pyramid.h"
#include "recog/lbp.h"

namespace vela_tools {

constexpr int kFaceVerifierRowSize = 2124;

// The face verifier's input for a rectangle of the source's image: the rectangle scaled to
// 32 x 32 and described by the 30 x 30 / 5 x 5 uniform-LBP configuration.
inline void faceVerifierRow(const vela::ImageSource& source, const cv::Rect& rect, float* out) {
    const cv::Mat& image = source.image();
    if (rect.area() != 0 && (rect & cv::Rect(0, 0, image.cols, image.rows)) != rect)
        throw std::runtime_error("rectangle outside the image");
    cv::Rect region = rect;
    cv::Size size(32, 32);
    cv::Mat patch;
    vela::cropResized(source, region, patch, size);
    static const vela::CLBP::LBPDescriptor descriptor(cv::Size(30, 30), cv::Size(5, 5), cv::Size(5, 5));
    descriptor.compute(patch, out);
}

}  // namespace vela_tools
