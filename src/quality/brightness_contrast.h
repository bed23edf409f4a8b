// Face brightness and contrast: the gain and offset of a linear stretch that would spread the
// colour values of a central disc of the face over 0..255. Reported to the caller, who may
// apply them; no finding bit.
#pragma once
#include "core/image_input.h"
#include "quality/analysis_context.h"

namespace vela {

struct ContrastStretch {
    float gain = 1;
    float offset = 0;
};

// requires: histogram of 256 counts whose sum is `counted`.
// ensures: lo / hi = the bins at which the running sums from either end first reach
// q = round(0.5 % of counted) (lo = -1, hi = 256 when q <= 0); gain = 255 / (hi - lo),
// offset = -lo * gain, so value * gain + offset maps lo to 0 and hi to 255. All counted values
// in one bin (hi = lo) leave nothing to stretch: gain 1, offset 0.
ContrastStretch contrastStretch(const int* histogram, int counted);

// reads: m_faceRect. writes: m_contrastGain, m_contrastOffset.
// requires: results.m_faceRect non-empty and inside the source's image.
// ensures: m_contrastGain and m_contrastOffset from the disc of radius 0.45 width in the face box
// scaled so the expected eye distance is 120 pixels; every channel value in the disc counts.
void checkFaceBrightness(const ImageSource& source, AnalysisResults& results);

}  // namespace vela
