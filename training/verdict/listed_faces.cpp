/*
 * Reads a CSV list and, for each row in order, loads the photo in colour, enlarges it by the row's
 * scale with cubic interpolation and measures the face. It then passes the row's image, status and
 * x-ordered eyes to `visit`.
 */
#include "listed_faces.h"

#include <fstream>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../tools/common/csv_fields.h"
#include "api/analysis_record.h"

namespace vela_tools {

std::string forEachListedFace(const std::string& path, const std::function<void(const ListedFace&)>& visit) {
    std::ifstream in;
    std::map<std::string, size_t> column;
    const std::string listError = openCsvList(path, {"path", "scale"}, in, column);
    if (!listError.empty()) return listError;
    std::string line;
    // `row` counts every line after the header, blank ones included, so numbers match the list's
    // data lines.
    for (int row = 0; std::getline(in, line); ++row) {
        const std::vector<std::string> f = splitCsv(line);
        // Missing trailing fields read as an empty string.
        auto field = [&](const char* name) { return column[name] < f.size() ? f[column[name]] : std::string(); };
        cv::Mat image = cv::imread(field("path"), cv::IMREAD_COLOR);
        if (image.empty()) {
            // The `ListedFace` refers to this local image, so it is valid only during `visit`.
            visit({row, "unreadable", image, nullptr, {}, {}});
            continue;
        }
        const double scale = std::stod(field("scale"));
        if (scale != 1) cv::resize(image, image, cv::Size(), scale, scale, cv::INTER_CUBIC);
        vela::ImageSource source(image);
        vela::FaceMeasures m;
        if (vela::measureFace(source, vela::FacePointHints(), vela::writeResult, m) != VELA_OK || !m.hasEyes ||
            m.eyeDistance < 1) {
            visit({row, "no_face", image, nullptr, {}, {}});
            continue;
        }
        // Left is the smaller x; on a tie eye A stays left.
        const bool aFirst = m.eyeA.x <= m.eyeB.x;
        visit({row, "ok", image, &m, aFirst ? m.eyeA : m.eyeB, aFirst ? m.eyeB : m.eyeA});
    }
    return "";
}

}  // namespace vela_tools
