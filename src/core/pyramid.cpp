/*
 * Shrinks images with anti-aliasing: halving by pyrDown while the target still fits, then a
 * three-tap smoothing sized to the remaining ratio and a bilinear resize. cropResized does the
 * same for a region of an ImageSource, reusing and extending its shared pyramid instead of halving
 * afresh. The warp functions measure how much a 2 x 3 affine transform shrinks each axis,
 * pre-shrink the input along these paths, and rescale the transform's linear part so that
 * warpAffine is left with a mild shrink only.
 */
#include "core/pyramid.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "core/errors.h"

namespace vela {

// Under the default rounding mode std::nearbyint rounds halves to even: 2.5 gives 2 and 3.5 gives
// 4.
int roundEven(double value) { return int(std::nearbyint(value)); }

void smooth3(const cv::Mat& source, cv::Mat& destination, int depth, const cv::Mat& kernelX,
             const cv::Mat& kernelY) {
    cv::sepFilter2D(source, destination, depth, kernelX, kernelY, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
}

cv::Vec3f antialiasKernel(int to, int from) {
    const double a = double(to) * CV_PI / double(from);
    // The weights sum to 1. With to == from, a = pi and sin a = 0, so the kernel is (0, 1, 0), no
    // smoothing; at half size a = pi/2 and it is about (0.28, 0.44, 0.28).
    const float centre = float(a / (2.0 * std::sin(a) + a));
    const float side = (1.0f - centre) * 0.5f;
    return cv::Vec3f(side, centre, side);
}

void resizeAntialiased(const cv::Mat& source, cv::Mat& destination, cv::Size& size, double fx, double fy) {
    // A zero factor keeps the caller's size for that axis; the size used is written back through
    // the reference.
    if (fx != 0) size.width = roundEven(source.cols * fx);
    if (fy != 0) size.height = roundEven(source.rows * fy);
    VL_ASSERT(!source.empty());
    VL_ASSERT(size.width >= 1 && size.height >= 1);
    cv::Mat current = source;
    for (;;) {
        if (current.size() == size) {
            destination = current;
            return;
        }
        // A one-pixel side is never halved (it would not shrink).
        if (size.width <= (current.cols + 1) / 2 && size.height <= (current.rows + 1) / 2 && current.cols > 1 &&
            current.rows > 1) {
            // Example: 1000 x 800 to 300 x 200 halves once to 500 x 400; 300 > 250 then stops
            // halving and both axes go through the smoothed resize.
            cv::Mat reduced;
            cv::pyrDown(current, reduced);
            current = reduced;
            continue;
        }
        const cv::Vec3f kx = antialiasKernel(size.width, current.cols);
        const cv::Vec3f ky = antialiasKernel(size.height, current.rows);
        cv::Mat smoothed, resized;
        smooth3(current, smoothed, current.depth(), cv::Mat(1, 3, CV_32F, (void*)kx.val).clone(),
                cv::Mat(3, 1, CV_32F, (void*)ky.val).clone());
        // The result now has the target size, so the next pass of the loop returns it.
        cv::resize(smoothed, resized, size, 0, 0, cv::INTER_LINEAR);
        current = resized;
    }
}

namespace {

bool hasZeroArea(const cv::Rect& r) { return r.width == 0 || r.height == 0; }

cv::Rect halved(const cv::Rect& r) {
    // Start rounded down and end rounded up, matching pyrDown's (n + 1) / 2 sizes: (3, 5, 6, 4)
    // becomes (1, 2, 4, 3).
    return cv::Rect(r.x / 2, r.y / 2, (r.x + r.width + 1) / 2 - r.x / 2, (r.y + r.height + 1) / 2 - r.y / 2);
}

}  // namespace

void cropResized(const ImageSource& source, cv::Rect& region, cv::Mat& destination, cv::Size& size, double fx,
                 double fy) {
    const cv::Mat image = source.image();  // a header: the pyramid may grow below
    VL_ASSERT(!image.empty());
    // A zero-area region means the whole image and is written back to the caller, as is the size.
    if (hasZeroArea(region)) region = cv::Rect(0, 0, image.cols, image.rows);
    if (fx != 0) size.width = roundEven(region.width * fx);
    if (fy != 0) size.height = roundEven(region.height * fy);
    VL_ASSERT(size.width >= 1 && size.height >= 1);
    // image() above guarantees that level 0 exists.
    std::vector<cv::Mat>& levels = source.levels();
    size_t level = 0;
    cv::Rect levelRegion = region;
    // Descends while the halved region still covers the target, adding missing levels to the
    // shared vector so other copies of the source reuse them. Example: a region of 800 x 600 to
    // 150 x 100 stops at level 2 (200 x 150), since a third halving gives 100 x 75.
    for (;;) {
        const cv::Rect next = halved(levelRegion);
        if (next.width < size.width || next.height < size.height) break;
        if (levels[level].cols <= 1 || levels[level].rows <= 1) break;  // would not shrink
        if (level + 1 >= levels.size()) {
            cv::Mat reduced;
            cv::pyrDown(levels[level], reduced);
            levels.push_back(reduced);
        }
        ++level;
        levelRegion = next;
    }
    // The halved region stays inside each level because both round their sizes up the same way.
    const cv::Mat patch = levels[level](levelRegion);
    // copyTo gives the caller its own pixels rather than a view into the shared pyramid.
    if (patch.size() == size)
        patch.copyTo(destination);
    else
        resizeAntialiased(patch, destination, size);
}

namespace {

// requires: a 2 x 3 single-channel transform (else raises in the name of `function`, the caller).
// ensures: a double copy of it.
cv::Mat affineAsDouble(const cv::Mat& transform, const char* function) {
    if (!(transform.rows == 2 && transform.cols == 3 && transform.channels() == 1))
        raiseAssert("transform.rows == 2 && transform.cols == 3 && transform.channels() == 1", function, __FILE__,
                    __LINE__);
    cv::Mat t;
    // Any input depth becomes double, so the at<double> reads below are valid.
    transform.convertTo(t, CV_64F);
    return t;
}

// The length an input axis (0: x, 1: y) has after the transform's linear part.
double axisScale(const cv::Mat& t, int axis) {
    // Norm of column `axis`: a rotation scaled by 0.5 gives 0.5 on both axes.
    return std::sqrt(t.at<double>(0, axis) * t.at<double>(0, axis) + t.at<double>(1, axis) * t.at<double>(1, axis));
}

// Compensates a transform for an input already scaled by `factor` along `axis`.
void divideAxis(cv::Mat& t, int axis, double factor) {
    t.at<double>(0, axis) /= factor;
    t.at<double>(1, axis) /= factor;
}

}  // namespace

void warpAntialiased(const cv::Mat& source, cv::Mat& destination, const cv::Mat& transform, cv::Size size,
                     int flags, const cv::Scalar& borderValue) {
    cv::Mat t = affineAsDouble(transform, "warpAntialiased");
    // The scales are measured on the forward map, and the final warpAffine runs without the
    // inverse flag, so an inverse transform is inverted here; the clone gives the inversion its
    // own input.
    if (flags & cv::WARP_INVERSE_MAP) cv::invertAffineTransform(t.clone(), t);
    // Shrinking by more than 2/3 first goes through the anti-aliased resize.
    const double fx = std::min(1.5 * axisScale(t, 0), 1.0), fy = std::min(1.5 * axisScale(t, 1), 1.0);
    cv::Mat input = source;
    if (fx < 1 || fy < 1) {
        cv::Size reducedSize(0, 0);
        resizeAntialiased(source, input, reducedSize, fx, fy);
        divideAxis(t, 0, fx);
        divideAxis(t, 1, fy);
    }
    cv::warpAffine(input, destination, t, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, borderValue);
}

void warpFromSource(const ImageSource& source, const cv::Rect& region, cv::Mat& destination,
                    const cv::Mat& transform, cv::Size size, const cv::Scalar& borderValue) {
    cv::Mat t = affineAsDouble(transform, "warpFromSource");
    // g is the stronger shrink of the two axes, capped at 1; zero or negative skips the pyramid
    // path.
    double g = std::min(std::min(axisScale(t, 0), 1.0), std::min(axisScale(t, 1), 1.0));
    const cv::Mat level0 = source.image();
    cv::Mat image;
    if (g > 0 && g < 0.5) {
        // Shrinking below one half: start from the pyramid at the largest power-of-two reduction
        // that keeps the remaining shrink at 1/2 or more.
        double reduction = 1;
        // Example: g = 0.2 doubles to 0.4 and then 0.8, so reduction = 0.25 and the warp left to
        // do shrinks by 0.8.
        while (g < 0.5) {
            g *= 2;
            reduction /= 2;
        }
        cv::Rect cut = region;
        cv::Size reducedSize(0, 0);
        // The region comes from the pyramid at that power-of-two reduction; the divided linear
        // columns then map the reduced pixels to the same destination points.
        cropResized(source, cut, image, reducedSize, reduction, reduction);
        divideAxis(t, 0, reduction);
        divideAxis(t, 1, reduction);
    } else if (hasZeroArea(region)) {
        image = level0;
    } else {
        // The transform is built for the region's corner, also when it shrinks a little.
        image = level0(region);
    }
    cv::warpAffine(image, destination, t, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, borderValue);
}

void transformPoints(std::vector<cv::Point>& points, const cv::Mat& transform) {
    const cv::Mat t = affineAsDouble(transform, "transformPoints");
    const double* m = t.ptr<double>(0);
    const double* n = t.ptr<double>(1);
    for (cv::Point& p : points) {
        const double x = p.x, y = p.y;
        // Each point goes through the forward transform, rounded half to even: (1, 2) under x' =
        // 2x + 0.5, y' = y becomes (2, 2).
        p = cv::Point(roundEven(m[0] * x + m[1] * y + m[2]), roundEven(n[0] * x + n[1] * y + n[2]));
    }
}

}  // namespace vela
