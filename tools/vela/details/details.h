// What one analysis knows beyond its public record — the face box, the mid-face point and the
// background mask — for drawing annotated images. A separate shared module built from the
// library's internals; it exports this one function and nothing else, so the tool still calls
// the library through its C interface for every result it reports.
#pragma once
#include <cstdint>

#include <opencv2/core.hpp>

#include "vela/vela.h"

struct VelaToolDetails {
    cv::Rect faceBox;          // image pixels
    cv::Point midFace;         // (0, 0) when not located
    cv::Mat backgroundMask;    // 8-bit, the image's size, 255 background; empty when not measured
};

// image: 8-bit BGR. givenEyes: the record whose eyeAX..eyeBY hold the caller's eyes, or NULL to
// locate the face. Returns 0 with *out filled, VELA_NO_FACE, or VELA_ERROR (out untouched).
extern "C" __attribute__((visibility("default"))) int32_t velaToolAnalysisDetails(
    const cv::Mat* image, const ImageAnalysisResult* givenEyes, VelaToolDetails* out);
