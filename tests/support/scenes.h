// Synthetic photographs built in code, shared by tests and tools.
#pragma once
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace vela_test {

// A portrait-like scene with a known layout: a bright backdrop panel rising from the bottom
// edge (found by the panel-frame finder), a darker figure in front of it and a slight colour
// cast around.
inline cv::Mat panelScene(int width, int height) {
    cv::Mat image(height, width, CV_8UC3, cv::Scalar(70, 90, 120));
    cv::rectangle(image, cv::Rect(width / 8, height / 5, width * 3 / 4, height), cv::Scalar(240, 240, 240), cv::FILLED);
    cv::ellipse(image, cv::Point(width / 2, height * 2 / 3), cv::Size(width / 6, height / 4), 0, 0, 360,
                cv::Scalar(100, 130, 180), cv::FILLED);
    return image;
}

}  // namespace vela_test
