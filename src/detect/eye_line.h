// The eye line: how far apart the eyes are and how much the line through them is rolled.
// Runs on every analysis, whether the eyes were located or given by the caller.
#pragma once
#include "detect/face_geometry.h"

namespace vela {

// Beyond this roll (degrees, either way) the face does not count as frontal.
constexpr float kMaxFrontalRollDegrees = 5.0f;

// reads: m_eyeA, m_eyeB. writes: m_rollAngle, m_eyeDistance, FC_POSE_NOT_FRONTAL of m_flagsC.
// requires: m_eyeA and m_eyeB set (any values).
// ensures: m_rollAngle = atan2(A.y - B.y, A.x - B.x) in degrees (positive when eye A is lower in
// the image), m_eyeDistance = |A - B|; sets FC_POSE_NOT_FRONTAL when the roll is beyond +-5
// degrees (exactly 5 passes). Eyes given in swapped order (A left of B) roll by about 180
// degrees and are not frontal.
void measureEyeLine(FaceGeometry& results);

}  // namespace vela
