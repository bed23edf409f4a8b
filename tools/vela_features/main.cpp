// vela_features: feature rows computed by the library's own code, exactly as inference computes
// them, for the training pipeline.
//
//   vela_features face-verifier LIST.csv OUT.vlr
//       LIST.csv: header, then path,scale,x,y,w,h per row. The image is read as the analysis
//       reads a file (Exif orientation applied), enlarged or reduced by `scale` first when it is
//       not 1, and (x, y, w, h) is a rectangle in pixels of that scaled image (zero area: the
//       whole image). OUT.vlr: one row of 2124 values per list row, the face verifier's input.
//
// Consecutive rows with the same path and scale share one image source (and its pyramid).
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "../common/csv_fields.h"
#include "../common/row_file.h"
#include "api/image_input.h"
#include "tools_features.h"

namespace {

struct ListRow {
    std::string path;
    double scale = 1;
    cv::Rect rect;
};

std::vector<ListRow> readList(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) throw std::runtime_error("cannot read " + path);
    std::map<std::string, size_t> column = vela_tools::csvColumns(line);
    for (const char* name : {"path", "scale", "x", "y", "w", "h"})
        if (!column.count(name)) throw std::runtime_error(path + ": no column " + name);
    std::vector<ListRow> rows;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> f = vela_tools::splitCsv(line);
        auto at = [&](const char* name) -> const std::string& {
            if (column[name] >= f.size()) throw std::runtime_error(path + ": short row: " + line);
            return f[column[name]];
        };
        ListRow row;
        row.path = at("path");
        row.scale = std::stod(at("scale"));
        row.rect = cv::Rect(std::stoi(at("x")), std::stoi(at("y")), std::stoi(at("w")), std::stoi(at("h")));
        rows.push_back(row);
    }
    return rows;
}

// The image of a list row as the analysis would hold it after the pipeline's scaling.
cv::Mat scaledImage(const std::string& path, double scale) {
    const cv::Mat image = vela::readImageFile(path);
    if (image.empty()) throw std::runtime_error("cannot read image " + path);
    if (scale == 1) return image;
    cv::Mat scaled;
    cv::resize(image, scaled, cv::Size(), scale, scale, scale > 1 ? cv::INTER_LINEAR : cv::INTER_AREA);
    return scaled;
}

int faceVerifierRows(const std::string& listPath, const std::string& outPath) {
    const std::vector<ListRow> list = readList(listPath);
    cv::Mat out(static_cast<int>(list.size()), vela_tools::kFaceVerifierRowSize, CV_32FC1);
    vela::ImageSource source;
    std::string sourceKey;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string key = list[i].path + "|" + std::to_string(list[i].scale);
        if (key != sourceKey) {
            source = vela::ImageSource(scaledImage(list[i].path, list[i].scale));
            sourceKey = key;
        }
        vela_tools::faceVerifierRow(source, list[i].rect, out.ptr<float>(static_cast<int>(i)));
    }
    vela_tools::writeRows(outPath, out);
    return 0;
}

int usage() {
    std::cerr << "usage: vela_features face-verifier LIST.csv OUT.vlr\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    try {
        if (command == "face-verifier" && argc == 4) return faceVerifierRows(argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::cerr << "vela_features: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
