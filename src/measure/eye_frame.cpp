#include "measure/eye_frame.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace vela {

cv::Mat cutEyeFrame(const cv::Mat& image, cv::Point2f eyeLeft, cv::Point2f eyeRight, const cv::Rect2f& region,
                    cv::Size size) {
    const cv::Point2f along = eyeRight - eyeLeft;
    const float eyeDistance = std::hypot(along.x, along.y);
    CV_Assert(!image.empty() && eyeDistance >= 1 && size.width > 0 && size.height > 0 && region.width > 0 &&
              region.height > 0);
    const cv::Point2f down(-along.y, along.x);  // the eye line turned a quarter clockwise, same length
    const cv::Point2f middle = (eyeLeft + eyeRight) * 0.5f;
    const float sx = region.width / float(size.width), sy = region.height / float(size.height);

    // A cut much smaller than the region is taken from an area-reduced copy of the part around
    // it, so that fine detail averages instead of aliasing.
    cv::Mat source = image;
    cv::Point2f shift(0, 0);
    float fx = 1, fy = 1;  // image pixels per source pixel
    const float imagePixelsPerCutPixel = eyeDistance * std::min(sx, sy);
    if (imagePixelsPerCutPixel > 1.5f) {
        std::vector<cv::Point2f> corners;
        for (int k = 0; k < 4; ++k) {
            const float u = region.x + (k & 1 ? region.width : 0), v = region.y + (k & 2 ? region.height : 0);
            corners.push_back(middle + along * u + down * v);
        }
        const cv::Rect2f bounds = cv::boundingRect(corners);
        const float margin = 2 * imagePixelsPerCutPixel;
        const cv::Rect part = cv::Rect(cv::Point(cvFloor(bounds.x - margin), cvFloor(bounds.y - margin)),
                                       cv::Point(cvCeil(bounds.br().x + margin), cvCeil(bounds.br().y + margin))) &
                              cv::Rect(0, 0, image.cols, image.rows);
        if (part.area() > 0) {
            const cv::Size reduced(std::max(1, cvRound(part.width / imagePixelsPerCutPixel)),
                                   std::max(1, cvRound(part.height / imagePixelsPerCutPixel)));
            cv::resize(image(part), source, reduced, 0, 0, cv::INTER_AREA);
            shift = cv::Point2f(float(part.x), float(part.y));
            fx = float(part.width) / float(reduced.width), fy = float(part.height) / float(reduced.height);
        }
    }
    // Output pixel (c, r) shows the frame point (region.x + (c + 0.5) sx, region.y + (r + 0.5) sy);
    // image pixel centre x lies at (x + 0.5) / fx - 0.5 in the reduced copy.
    const cv::Point2f origin = middle + along * (region.x + 0.5f * sx) + down * (region.y + 0.5f * sy) - shift;
    const cv::Matx23f toSource(along.x * sx / fx, down.x * sy / fx, (origin.x + 0.5f) / fx - 0.5f,
                               along.y * sx / fy, down.y * sy / fy, (origin.y + 0.5f) / fy - 0.5f);
    cv::Mat out;
    cv::warpAffine(source, out, toSource, size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    return out;
}

}  // namespace vela
