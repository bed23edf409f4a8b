// The colour of the face's skin, measured on the cheeks in the eye frame, and how far it lies
// from the colours of natural skin under neutral light.
#pragma once
#include <opencv2/core.hpp>

namespace vela {

// CIE L*a*b* (D65, sRGB) of the skin: L 0 (black) .. 100 (white); a > 0 red, < 0 green; b > 0
// yellow, < 0 blue.
struct SkinTone {
    float lightness = 0;
    float a = 0;
    float b = 0;
    // How far (a, b) lies outside the band of natural skin colours, in a*b* units (0 inside
    // it); see skinColourDeviation.
    float deviation = 0;
};

// The two cheek areas, in the eye frame (eye distances from the eye middle; x along the eye
// line, y down): below the eyes, beside the nose, above the mouth corners; mirror images.
const cv::Rect2f& cheekRegion(bool imageLeft);

// requires: an 8-bit 3-channel (BGR) image; the image's left and right eye, at least one pixel
// apart. ensures: the per-channel median of L*, a*, b* over both cheek areas, and its deviation.
SkinTone measureSkinTone(const cv::Mat& bgr, cv::Point2f eyeLeft, cv::Point2f eyeRight);

// How far a skin colour (a*, b*) lies from natural skin under neutral light. Natural skin of
// every complexion lies in a narrow band along one hue (about 49 degrees, between red and
// yellow): lighter and darker, more and less saturated skin moves along it, hardly across it.
// A colour cast moves the skin across the band, or past its ends. ensures: 0 inside the band;
// outside it, the distance to the band in a*b* units (a colour difference, Delta E*ab).
float skinColourDeviation(float a, float b);

}  // namespace vela
