// The cheeks' colour and its distance from natural skin: cuts in the eye frame land where the
// eye frame says (whatever the face's size and roll), the colour is OpenCV's L*a*b* of the
// cheeks alone, natural skin of light to dark complexions lies in the band, and a colour cast
// moves it out.
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "measure/eye_frame.h"
#include "measure/skin_tone.h"

using namespace vela;

namespace {

cv::Vec3f labOf(const cv::Vec3b& bgr) {
    cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2])), lab;
    pixel.convertTo(pixel, CV_32FC3, 1.0 / 255);
    cv::cvtColor(pixel, lab, cv::COLOR_BGR2Lab);
    return lab.at<cv::Vec3f>(0, 0);
}

// The image point of an eye-frame point.
cv::Point2f framePoint(cv::Point2f eyeLeft, cv::Point2f eyeRight, float x, float y) {
    const cv::Point2f along = eyeRight - eyeLeft, down(-along.y, along.x);
    return (eyeLeft + eyeRight) * 0.5f + along * x + down * y;
}

}  // namespace

// On a linear ramp every cut pixel must show the ramp's value at its frame point: small faces
// (sampled directly) and large ones (area-reduced first), level and rolled.
TEST(EyeFrame, EachCutPixelShowsItsFramePoint) {
    cv::Mat ramp(1200, 1200, CV_32F);
    for (int y = 0; y < ramp.rows; ++y)
        for (int x = 0; x < ramp.cols; ++x) ramp.at<float>(y, x) = float(x) + 2.0f * float(y);
    struct Case {
        cv::Point2f left, right;
    };
    const Case cases[] = {{{500, 400}, {530, 400}},    // eyes 30 px apart: sampled directly
                          {{480, 390}, {540, 412}},    // rolled 20 degrees
                          {{300, 300}, {800, 380}}};   // 506 px apart: reduced first
    const cv::Rect2f region(-0.6f, 0.2f, 1.2f, 0.9f);
    const cv::Size size(24, 18);
    for (const Case& c : cases) {
        const cv::Mat cut = cutEyeFrame(ramp, c.left, c.right, region, size);
        ASSERT_EQ(cut.size(), size);
        const float pixel = std::hypot(c.right.x - c.left.x, c.right.y - c.left.y) * region.width / float(size.width);
        for (int r = 1; r < size.height - 1; ++r)
            for (int col = 1; col < size.width - 1; ++col) {
                const cv::Point2f p = framePoint(c.left, c.right, region.x + (float(col) + 0.5f) * region.width / float(size.width),
                                                 region.y + (float(r) + 0.5f) * region.height / float(size.height));
                // Within a tenth of a cut pixel's span of the ramp (3 ramp units per image pixel).
                EXPECT_NEAR(cut.at<float>(r, col), p.x + 2 * p.y, 0.3f * std::max(1.0f, pixel)) << c.left << " " << r << "," << col;
            }
    }
}

// A face of green everywhere but the cheeks: the tone is the cheeks' colour alone, by OpenCV's
// own conversion, for a level face and a rolled one.
TEST(SkinTone, IsTheCheeksColourWhereverTheEyeFrameTakesThem) {
    const cv::Vec3b skin(113, 129, 175);  // BGR of a medium complexion
    const cv::Vec3f lab = labOf(skin);
    for (const auto& eyes : {std::make_pair(cv::Point2f(200, 250), cv::Point2f(320, 250)),
                             std::make_pair(cv::Point2f(210, 230), cv::Point2f(318, 282))}) {
        cv::Mat face(600, 520, CV_8UC3, cv::Scalar(40, 200, 40));
        for (bool left : {true, false}) {
            const cv::Rect2f cheek = cheekRegion(left);
            const float m = 0.05f;  // painted a little wider than the cheek
            const cv::Point corners[] = {
                framePoint(eyes.first, eyes.second, cheek.x - m, cheek.y - m),
                framePoint(eyes.first, eyes.second, cheek.x + cheek.width + m, cheek.y - m),
                framePoint(eyes.first, eyes.second, cheek.x + cheek.width + m, cheek.y + cheek.height + m),
                framePoint(eyes.first, eyes.second, cheek.x - m, cheek.y + cheek.height + m)};
            cv::fillConvexPoly(face, corners, 4, cv::Scalar(skin[0], skin[1], skin[2]));
        }
        const SkinTone tone = measureSkinTone(face, eyes.first, eyes.second);
        EXPECT_NEAR(tone.lightness, lab[0], 0.05);
        EXPECT_NEAR(tone.a, lab[1], 0.05);
        EXPECT_NEAR(tone.b, lab[2], 0.05);
        EXPECT_EQ(tone.deviation, 0);
    }
}

// Skin of light to dark complexions lies in the band; the same skin under a cast of 12 Delta E
// towards blue, green or magenta lies beyond the limit (1.25), a cast along the skin's own hue
// only past the band's ends.
TEST(SkinTone, NaturalSkinLiesInTheBandAndCastsLieOutside) {
    struct Case {
        const char* what;
        float a, b;
        bool natural;
    };
    const Case cases[] = {
        {"dark (L* 35)", 8.9f, 9.2f, true},      {"medium, yellow (L* 62)", 13.1f, 20.2f, true},
        {"light, pink (L* 75)", 9.9f, 7.8f, true}, {"light, pale (L* 80)", 5.6f, 6.2f, true},
        {"medium under a blue cast", 13.0f, 15.0f - 12.0f, false},
        {"medium under a green cast", 13.0f - 12.0f, 15.0f, false},
        {"medium under a magenta cast", 13.0f + 8.5f, 15.0f - 8.5f, false},
        {"light under a strong warm cast", 9.9f + 12.0f, 7.8f + 14.0f, false},
        {"grey", 0, 0, false},
    };
    for (const Case& c : cases) {
        const float deviation = skinColourDeviation(c.a, c.b);
        if (c.natural)
            EXPECT_EQ(deviation, 0) << c.what;
        else
            EXPECT_GT(deviation, 1.25f) << c.what;
    }
}
