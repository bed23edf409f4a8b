// Writes the LBP histograms that the recogniser projects, for faces with known eye centres:
// each face is cut to the 128 x 128 normalised crop through the library's own crop path (eyes
// given) and described by LBPRecog::spatialHistogram, exactly as extract does before the
// projection.
//
//   vela_lbp_features LIST OUT
//
// LIST: one face a line, "path,left_x,left_y,right_x,right_y" (image pixels; a first line
// starting with "path" is skipped). OUT: the histograms as float32 little-endian rows of 11564
// values, one per line of LIST; a face that could not be cut gives a row of zeros and the line
// number on stderr. Exit status 0 when every line was read.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "crop/image_prep.h"
#include "recog/lbp_projection.h"
#include "recog/lbp_recog.h"

namespace {

bool parseLine(const std::string& line, std::string& path, cv::Point& left, cv::Point& right) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) fields.push_back(field);
    if (fields.size() != 5) return false;
    path = fields[0];
    // The crop path takes whole pixels: nearest, ties to even.
    const auto whole = [](const std::string& s) { return int(std::nearbyint(std::stod(s))); };
    left = cv::Point(whole(fields[1]), whole(fields[2]));
    right = cv::Point(whole(fields[3]), whole(fields[4]));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: vela_lbp_features LIST OUT\n";
        return 2;
    }
    std::ifstream list(argv[1]);
    std::ofstream out(argv[2], std::ios::binary);
    if (!list || !out) {
        std::cerr << "cannot open the list or the output\n";
        return 2;
    }
    vela::LBPRecog recog;
    recog.setCropSize(cv::Size(128, 128));
    const vela::CImagePrep prep(0, 53, cv::Size(128, 128), 32, vela::ALIGN_EYES);
    const std::vector<float> zeros(vela::kProjectionInputs, 0.0f);
    std::string line;
    int number = 0, failed = 0;
    while (std::getline(list, line)) {
        ++number;
        if (line.empty() || (number == 1 && line.rfind("path", 0) == 0)) continue;
        std::string path;
        cv::Point left, right;
        if (!parseLine(line, path, left, right)) {
            std::cerr << "line " << number << ": expected path,left_x,left_y,right_x,right_y\n";
            return 1;
        }
        cv::Mat crop;
        prep.prepare(crop, vela::ImageSource(path), vela::EYES_GIVEN, left, right, true);
        cv::Mat histogram;
        if (!crop.empty()) histogram = recog.spatialHistogram(crop);
        if (histogram.total() != size_t(vela::kProjectionInputs)) {
            std::cerr << "line " << number << ": no crop for " << path << "\n";
            ++failed;
            out.write(reinterpret_cast<const char*>(zeros.data()), std::streamsize(zeros.size() * sizeof(float)));
            continue;
        }
        out.write(reinterpret_cast<const char*>(histogram.ptr<float>()),
                  std::streamsize(histogram.total() * sizeof(float)));
    }
    std::cerr << "faces without a crop: " << failed << "\n";
    return 0;
}
