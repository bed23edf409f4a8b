/*
 * Measures how much of the portrait crop around the eyes falls outside a width x height image. The
 * crop's rounded corners are first tested against the image; only when one lies outside is the
 * crop mapped onto a 240 x 320 canvas. There the image outline is filled in, and the cells left
 * unfilled are counted.
 */
#include "quality/crop_coverage.h"

#include <opencv2/imgproc.hpp>

#include "core/pyramid.h"
#include "crop/face_crop.h"

namespace vela {

namespace {

// The crop rectangle becomes a canvas of this size.
constexpr int kCanvasWidth = 240;
constexpr int kCanvasHeight = 320;

}  // namespace

float measureCropOutside(const cv::Point& eyeB, const AnalysisResults& results, int width, int height) {
    // With equal eyes there is no direction for the crop, so -1 marks that nothing was measured.
    if (eyeB == results.m_eyeA) return -1.0f;
    std::vector<cv::Point2f> exact;
    faceCropCorners(cv::Point2f(eyeB), cv::Point2f(results.m_eyeA), exact);
    std::vector<cv::Point2f> corners;
    bool allInside = true;
    for (const cv::Point2f& c : exact) {
        const cv::Point p(roundEven(c.x), roundEven(c.y));
        allInside = allInside && p.x >= 0 && p.x < width && p.y >= 0 && p.y < height;
        corners.emplace_back(float(p.x), float(p.y));
    }
    if (allInside) return 0.0f;

    const cv::Point2f canvasCorners[3] = {{0, 0}, {float(kCanvasWidth), 0}, {float(kCanvasWidth), float(kCanvasHeight)}};
    // The first three rounded corners go to the canvas corners, so each canvas cell stands for an
    // equal piece of the crop.
    const cv::Mat toCanvas = cv::getAffineTransform(corners.data(), canvasCorners);
    std::vector<cv::Point> image = {{0, 0}, {width, 0}, {width, height}, {0, height}};
    transformPoints(image, toCanvas);

    cv::Mat outside(kCanvasHeight, kCanvasWidth, CV_8UC1, cv::Scalar(1));
    // An affine map keeps the image rectangle a parallelogram, which is convex, so fillConvexPoly
    // fits. Cells left at 1 lie outside the image.
    cv::fillConvexPoly(outside, image, cv::Scalar(0), cv::LINE_8, 0);
    return float(cv::countNonZero(outside)) / float(kCanvasWidth * kCanvasHeight);
}

}  // namespace vela
