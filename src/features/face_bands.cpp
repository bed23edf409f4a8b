/*
 * Cuts a face band out of a photograph at a fixed size and turns such patches into the HOG feature
 * rows that the linear classifiers read, using one of two shared descriptors picked by the
 * window's orientation.
 */
#include "features/face_bands.h"

#include "core/errors.h"
#include "core/pyramid.h"

namespace vela {

cv::Mat bandPatch(const ImageSource& source, const cv::Rect& band, cv::Size size) {
    cv::Rect inside = clipRect(band, source.image());
    cv::Mat patch;
    // A zero-area region would mean "the whole image" to cropResized.
    if (inside.area() <= 0) return patch;
    cropResized(source, inside, patch, size);
    return patch;
}

// Both descriptors are function-local statics, built together on the first call and shared by
// every later caller.
const HOGDescriptorEx& patchHogDescriptor(cv::Size window) {
    VL_ASSERT(window == cv::Size(64, 32) || window == cv::Size(32, 64));
    static const HOGDescriptorEx wide(cv::Size(64, 32), cv::Size(16, 16), cv::Size(8, 8), cv::Size(8, 8), 9, -1, 0.2);
    static const HOGDescriptorEx tall(cv::Size(32, 64), cv::Size(16, 16), cv::Size(8, 8), cv::Size(8, 8), 9, -1, 0.2);
    return window.width == 64 ? wide : tall;
}

cv::Mat hogRow(const HOGDescriptorEx& descriptor, const cv::Mat& patch) {
    VL_ASSERT(patch.size() == descriptor.winSize);
    std::vector<float> values;
    descriptor.compute(patch, values);
    // The vector is copied into an n x 1 matrix and reshaped into a single row without a further
    // copy; 756 floats for either window.
    return cv::Mat(values, true).reshape(1, 1);
}

}  // namespace vela
