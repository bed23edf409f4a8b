// Annotated images: the photograph with the face box, the eyes, the mid-face point, the mouth,
// the standard 3:4 portrait, the background tinted, and a legend of the verdicts beside it.
#pragma once
#include <vector>

#include <opencv2/core.hpp>

#include "analysis.h"
#include "photo.h"
#include "requirements.h"

namespace vela_tool {

// requires: photo decoded. ensures: a BGR image: the marked photograph with a legend panel on
// its right, as tall as the photograph, at least 640 pixels and at least the legend's height
// (the photograph is centred); every line of the legend lies inside the panel.
cv::Mat annotatedImage(const Photo& photo, const AnalysisOutcome& outcome, const Verdict& verdict,
                       const std::vector<cv::Point2f>& cropCorners, const AnnotationDetails& details);

// A small copy of the photograph (targetHeight rows) with the eyes and the mouth marked.
cv::Mat markedThumbnail(const Photo& photo, const AnalysisOutcome& outcome, int targetHeight);

}  // namespace vela_tool
