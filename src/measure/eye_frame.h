// Cuts of the face in the eye frame: positions measured from the middle of the eyes, along the
// eye line and down from it, in eye distances. Such a cut shows the same part of every face,
// whatever its size and roll, and needs nothing but the two eye centres.
#pragma once
#include <opencv2/core.hpp>

namespace vela {

// requires: eyeLeft, eyeRight the image's left and right eye of an upright face, at least one
// pixel apart; region in eye distances (x along the eye line from the eye middle, y down from
// it, e.g. (-0.5, 0) is the left eye); size positive.
// ensures: the region resampled (bilinear) to `size`, same type as image; pixels outside the
// image are replicated from its border.
cv::Mat cutEyeFrame(const cv::Mat& image, cv::Point2f eyeLeft, cv::Point2f eyeRight, const cv::Rect2f& region,
                    cv::Size size);

}  // namespace vela
