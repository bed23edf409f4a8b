// Running the library's analysis on a photograph, and the geometry the annotated image needs.
#pragma once
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "photo.h"
#include "requirements.h"

namespace vela_tool {

// What the analysis knows beyond the record, for drawing only.
struct AnnotationDetails {
    bool known = false;
    cv::Rect faceBox;
    cv::Point midFace;
    cv::Mat backgroundMask;  // 255 background, the photo's size; empty when not measured
};

// Measures the photo's file through VELA_MeasureFaceDetails (with eyes given, options 0 and the
// eyes in the record): one analysis gives the record, the measures and, when details are asked
// for, the face box, mid-face point and background mask. A library status other than 0 and
// VELA_NO_FACE becomes an error carrying the library's message.
AnalysisOutcome analysePhoto(const Photo& photo, const std::optional<GivenEyes>& eyes,
                             AnnotationDetails* details = nullptr);

// Loads and analyses a file; a file that cannot be read or decoded becomes an outcome with an
// error naming the reason.
AnalysisOutcome analyseFile(const std::string& path, const std::optional<GivenEyes>& eyes, Photo* keep = nullptr,
                            AnnotationDetails* details = nullptr);

// The four corners (top left, top right, bottom right, bottom left) of the standard 3:4
// portrait in the photograph: the crop export's own transform, inverted. Empty when the crop
// cannot be made.
std::vector<cv::Point2f> standardCropCorners(const Photo& photo, const ImageAnalysisResult& record);

}  // namespace vela_tool
