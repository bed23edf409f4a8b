// The loop both verdict tools run over a list of photographs: each photograph read in colour,
// enlarged by its scale and measured by the measured layer.
#pragma once
#include <functional>
#include <map>
#include <string>

#include <opencv2/core.hpp>

#include "measure/measures.h"

namespace vela_tools {

// One listed photograph. `measures` is null and `status` says why when the photograph cannot be
// read ("unreadable") or holds no face with two eyes at least a pixel apart ("no_face"); else
// `status` is "ok" and `left`, `right` are the image's left and right eye.
struct ListedFace {
    int row;
    const char* status;
    const cv::Mat& image;  // empty when unreadable; else enlarged by the row's scale
    const vela::FaceMeasures* measures;
    cv::Point2f left, right;
};

// Reads the list at `path` (a header with the columns path and scale: the photograph is enlarged
// by that factor, cubic, before it is measured; 1 keeps it) and calls `visit` for every row, in
// order. Returns "" or what is wrong with the list.
std::string forEachListedFace(const std::string& path, const std::function<void(const ListedFace&)>& visit);

}  // namespace vela_tools
