/*
 * Checks that measureEyeLine takes the roll angle, in degrees, and the eye distance from the
 * vector running from eyeB to eyeA, and marks a pose not frontal once the roll passes five degrees
 * either way, while keeping flag bits already set.
 */
#include <gtest/gtest.h>

#include "detect/eye_line.h"

namespace {

TEST(MeasureEyeLine, RollBeyondFiveDegreesIsNotFrontal) {
    struct Case {
        cv::Point eyeA, eyeB;
        float roll, distance;
        bool notFrontal;
    };
    // tan(5 degrees) = 0.08749: over 1000 pixels, 87 below stays frontal and 88 does not.
    const Case cases[] = {
        {{1100, 500}, {100, 500}, 0.0f, 1000.0f, false},
        {{1100, 587}, {100, 500}, 4.9722f, 1003.7774f, false},
        {{1100, 588}, {100, 500}, 5.0291f, 1003.8645f, true},
        {{1100, 413}, {100, 500}, -4.9722f, 1003.7774f, false},
        {{1100, 412}, {100, 500}, -5.0291f, 1003.8645f, true},
        {{100, 500}, {1100, 500}, 180.0f, 1000.0f, true},  // eyes in swapped order
        {{3, 4}, {0, 0}, 53.130104f, 5.0f, true},
    };
    for (const Case& c : cases) {
        vela::FaceGeometry results;
        results.m_eyeA = c.eyeA;
        results.m_eyeB = c.eyeB;
        results.m_flagsC = vela::FC_GLASSES;  // other bits stay
        vela::measureEyeLine(results);
        // For example, eyeA (3, 4) and eyeB (0, 0) give atan2(4, 3) = 53.13 degrees and a length
        // of 5, so the roll's sign follows eyeA's vertical offset from eyeB.
        EXPECT_NEAR(results.m_rollAngle, c.roll, 1e-3) << c.eyeA;
        EXPECT_NEAR(results.m_eyeDistance, c.distance, 1e-3) << c.eyeA;
        EXPECT_EQ((results.m_flagsC & vela::FC_POSE_NOT_FRONTAL) != 0, c.notFrontal) << c.eyeA;
        EXPECT_TRUE(results.m_flagsC & vela::FC_GLASSES);
    }
}

}  // namespace
