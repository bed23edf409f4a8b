// Running the library's analysis on a photograph, and the geometry the annotated image needs.
#pragma once
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "photo.h"
#include "requirements.h"

namespace vela_tool {

// Analyses and measures the photo through VELA_MeasureFaceEx (raw pixels; with eyes given, options 0
// and the eyes in the record). A library status other than 0 and VELA_NO_FACE becomes an error.
AnalysisOutcome analysePhoto(const Photo& photo, const std::optional<GivenEyes>& eyes);

// Loads and analyses a file; a file that cannot be read or decoded becomes an outcome with an
// error naming the reason.
AnalysisOutcome analyseFile(const std::string& path, const std::optional<GivenEyes>& eyes, Photo* keep = nullptr);

// The four corners (top left, top right, bottom right, bottom left) of the standard 3:4
// portrait in the photograph: the crop export's own transform, inverted. Empty when the crop
// cannot be made.
std::vector<cv::Point2f> standardCropCorners(const Photo& photo, const ImageAnalysisResult& record);

// What the analysis knows beyond the record, for drawing only.
struct AnnotationDetails {
    bool known = false;
    cv::Rect faceBox;
    cv::Point midFace;
    cv::Mat backgroundMask;  // 255 background, the photo's size; empty when not measured
};
AnnotationDetails analysisDetails(const Photo& photo, const AnalysisOutcome& outcome);

}  // namespace vela_tool
