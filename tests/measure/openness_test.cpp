#include "measure/openness.h"

#include <gtest/gtest.h>

namespace {

// A face drawn by hand: eyes 100 px apart, each 30 px wide with lids `eyeGap` px apart, and
// inner lips `lipGap` px apart.
vela::Landmarks drawnFace(float eyeGapLeft, float eyeGapRight, float lipGap) {
    vela::Landmarks p{};
    auto eye = [&](int first, float cx, float gap) {
        p[first] = {cx - 15, 100};       // corner
        p[first + 1] = {cx - 5, 100 - gap / 2};
        p[first + 2] = {cx + 5, 100 - gap / 2};
        p[first + 3] = {cx + 15, 100};   // corner
        p[first + 4] = {cx + 5, 100 + gap / 2};
        p[first + 5] = {cx - 5, 100 + gap / 2};
    };
    eye(36, 100, eyeGapLeft);
    eye(42, 200, eyeGapRight);
    p[60] = {130, 200};
    p[64] = {170, 200};
    for (int i = 0; i < 3; ++i) {
        p[61 + i] = {140.0f + 10 * i, 200 - lipGap / 2};
        p[67 - i] = {140.0f + 10 * i, 200 + lipGap / 2};
    }
    return p;
}

TEST(Openness, LidGapOverEyeWidthAndLipGapOverEyeDistance) {
    struct Case {
        float left, right, lips;
        double eyeLeft, eyeRight, mouth;
    };
    for (const Case& c : {Case{9, 9, 0, 0.3, 0.3, 0.0},      // open eyes, closed mouth
                          Case{1.5, 9, 20, 0.05, 0.3, 0.2},  // wink, open mouth
                          Case{0, 0, 8, 0.0, 0.0, 0.08}}) {  // shut eyes, mouth at the open limit
        const vela::Openness o = vela::openness(drawnFace(c.left, c.right, c.lips));
        EXPECT_NEAR(o.eyeLeft, c.eyeLeft, 1e-6);
        EXPECT_NEAR(o.eyeRight, c.eyeRight, 1e-6);
        EXPECT_NEAR(o.mouth, c.mouth, 1e-6);
    }
}

TEST(Openness, DegeneratePointsGiveZeroNotNaN) {
    const vela::Openness o = vela::openness(vela::Landmarks{});
    EXPECT_EQ(o.eyeLeft, 0);
    EXPECT_EQ(o.eyeRight, 0);
    EXPECT_EQ(o.mouth, 0);
}

}  // namespace
