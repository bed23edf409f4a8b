/*
 * Measures the roll angle and length of the line from eye B to eye A, and flags the face as not
 * frontal when the roll is too large; the flag is never cleared here.
 */
#include "detect/eye_line.h"

#include <cmath>

namespace vela {

void measureEyeLine(FaceGeometry& results) {
    const float dx = float(results.m_eyeA.x - results.m_eyeB.x);
    const float dy = float(results.m_eyeA.y - results.m_eyeB.y);
    results.m_rollAngle = std::atan2(dy, dx) * 180.0f / 3.1415927f;
    if (results.m_rollAngle < -kMaxFrontalRollDegrees || results.m_rollAngle > kMaxFrontalRollDegrees)
        results.m_flagsC |= FC_POSE_NOT_FRONTAL;
    results.m_eyeDistance = float(std::sqrt(double(dx) * dx + double(dy) * dy));
}

}  // namespace vela
