// Eye and mouth openness from the 68 landmarks.
#pragma once
#include "measure/landmarks.h"

namespace vela {

struct Openness {
    double eyeLeft = 0;   // eyelid gap over eye width, eye on the image's left
    double eyeRight = 0;  // the same, eye on the image's right
    double mouth = 0;     // mean inner-lip gap over the eye distance
};

Openness openness(const Landmarks& points);

}  // namespace vela
