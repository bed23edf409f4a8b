// The mapping between the analysis and the C records: the record from an analysis
// (writeResult), the caller's eyes from a record (readGivenEyes), the details handed out for
// drawing, and the operation behind the analysis exports.
#pragma once
#include <cstdint>

#include <opencv2/core.hpp>

#include "core/image_input.h"
#include "quality/analysis.h"
#include "quality/analysis_context.h"
#include "vela/vela.h"

namespace vela {

// ensures: every field of the record from the context (padding untouched).
void writeResult(const AnalysisContext& context, ImageAnalysisResult& result);

// The caller's eyes: with options' low byte 0, eyeA and eyeB of the record into hints (they count
// only when both differ from (0, 0)). ensures: false when eyes that would be used lie beyond
// kMaxGivenCoordinate (hints are then not to be used).
bool readGivenEyes(const ImageAnalysisResult& record, int options, FacePointHints& hints);

// ensures: true and details written (the mask, when not empty, copied into a new output image
// the caller releases); false (details untouched) when there is no memory for the mask.
bool handOutDetails(const cv::Rect& face, cv::Point midFace, const cv::Mat& backgroundMask, AnalysisDetails& details);

// The operation behind the analysis exports: only the lowest byte of options counts; 0 reads
// the caller's eyes from the record. Returns 0, -1 (empty or unreadable image, eyes closer than
// 8 pixels or beyond the given range, or no memory for the mask) or -48 (no face); the record
// and details are written only on 0. With details, also the face box, the mid-face point and
// the background mask (a new output image, or null when the background was not measured).
int32_t runImageAnalysis(ImageSource& source, ImageAnalysisResult& result, int options,
                         AnalysisDetails* details = nullptr);

}  // namespace vela
