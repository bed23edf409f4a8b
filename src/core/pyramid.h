// Cutting and scaling regions without aliasing: an anti-aliased resize, a region resize that
// starts from the coarsest suitable level of the image source's shared pyramid, two
// anti-aliased affine warps and a point transform. Element types are kept.
#pragma once
#include <vector>

#include <opencv2/core.hpp>

#include "core/image_input.h"

namespace vela {

// sepFilter2D with a 1x3 horizontal and 3x1 vertical kernel, anchor centre, reflect-101 border.
void smooth3(const cv::Mat& source, cv::Mat& destination, int depth, const cv::Mat& kernelX,
             const cv::Mat& kernelY);

// The three-tap low-pass kernel for shrinking `from` pixels to `to` pixels: [t, o, t].
cv::Vec3f antialiasKernel(int to, int from);

// requires: a resulting size with both sides >= 1. ensures: destination is exactly `size`
// (fx / fy, when non-zero, set the size from the source and write it back).
void resizeAntialiased(const cv::Mat& source, cv::Mat& destination, cv::Size& size, double fx = 0,
                       double fy = 0);

// requires: region inside the image (after a zero-area region becomes the whole image), a
// resulting size >= 1 on both sides. ensures: destination is the region scaled to exactly `size`,
// cut from the coarsest pyramid level still at least `size`; levels are added on demand.
void cropResized(const ImageSource& source, cv::Rect& region, cv::Mat& destination, cv::Size& size,
                 double fx = 0, double fy = 0);

// Affine warp with a low-pass pre-scale where it shrinks; flags may carry WARP_INVERSE_MAP.
void warpAntialiased(const cv::Mat& source, cv::Mat& destination, const cv::Mat& transform, cv::Size size,
                     int flags, const cv::Scalar& borderValue);

// Affine warp of (a region of) the source's image, using the pyramid when the warp shrinks;
// the transform is for the chosen image's origin (the region's corner, or 0 for a zero-area region).
void warpFromSource(const ImageSource& source, const cv::Rect& region, cv::Mat& destination,
                    const cv::Mat& transform, cv::Size size, const cv::Scalar& borderValue);

// Applies a 2x3 affine transform to each point, rounding to nearest (ties to even).
void transformPoints(std::vector<cv::Point>& points, const cv::Mat& transform);

// Rounds to nearest with ties to even, the rounding used for pixel coordinates everywhere.
int roundEven(double value);

}  // namespace vela
