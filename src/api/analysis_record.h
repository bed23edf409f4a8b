// The analysis exports' operation: the analysis, its record (writeResult) and its details.
#pragma once
#include <cstdint>

#include "core/image_input.h"
#include "quality/analysis_context.h"
#include "vela/vela.h"

namespace vela {

// The operation behind the analysis exports: only the lowest byte of options counts; 0 reads
// the caller's eyes from the record. Returns 0, -1 (empty or unreadable image, eyes closer than
// 8 pixels or beyond the given range, or no memory for the mask) or -48 (no face); the record
// and details are written only on 0. With details, also the face box, the mid-face point and
// the background mask (a new output image, or null when the background was not measured).
int32_t runImageAnalysis(ImageSource& source, ImageAnalysisResult& result, int options,
                         AnalysisDetails* details = nullptr);

}  // namespace vela
