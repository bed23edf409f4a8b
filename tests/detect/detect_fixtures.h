// Fixtures shared by the detection tests.
#pragma once
#include <opencv2/imgproc.hpp>

#include "models/embedded.h"
#include "support/test_support.h"

namespace detect_test {

// The astronaut portrait scaled by `factor`; its face is about 98 pixels wide at factor 1,
// centred near (225, 114). A patch on the suit (near (300, 360)) fools the cascade.
inline cv::Mat astronautScaled(double factor) {
    const cv::Mat portrait = vela_test::astronautPortrait();
    if (portrait.empty()) return portrait;
    cv::Mat scaled;
    cv::resize(portrait, scaled, cv::Size(), factor, factor, cv::INTER_CUBIC);
    return scaled;
}

// A rectangle on the astronaut's face (not one of the large boxes around head and shoulders).
inline bool coversAstronautFace(const cv::Rect& r, double factor) {
    return r.contains(cv::Point(int(225 * factor), int(114 * factor))) && r.width < int(200 * factor);
}

}  // namespace detect_test

#define REQUIRE_ASTRONAUT(image) \
    if ((image).empty()) GTEST_SKIP() << "astronaut portrait (python3-skimage) not installed; skipping"
