// Writes the LBP histograms that the recogniser projects, for faces with known eye centres:
// each face is cut to the 128 x 128 normalised crop through the library's own crop path (eyes
// given) and described by LBPRecog::spatialHistogram, exactly as extract does before the
// projection.
//
//   vela_lbp_features [--templates | --find] LIST OUT
//
// LIST: one face a line, "path,left_x,left_y,right_x,right_y" (image pixels; a first line
// starting with "path" is skipped). OUT: the histograms as float32 little-endian rows of 11564
// values, one per line of LIST; a face that could not be cut gives a row of zeros and the line
// number on stderr. Exit status 0 when every line was read.
// --templates: instead of the histograms, the serialised templates (521 bytes a row) that a
// recognition object makes of the same crops, as the extraction exports make them once the
// eyes are known.
// --find: the library finds the face and its eyes itself, as the extraction exports do, in the
// photo enlarged (linear) to a shorter side of at least 480 px, the size the eye search learned
// at; the eye columns of LIST are ignored. OUT holds the histograms, and OUT.eyes.csv the eyes
// found (original photo pixels; a row of zeros where no face was found).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "crop/image_prep.h"
#include "recog/lbp_projection.h"
#include "recog/lbp_recog.h"
#include "recog/recognition_object.h"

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
    const bool templates = argc == 4 && std::string(argv[1]) == "--templates";
    const bool find = argc == 4 && std::string(argv[1]) == "--find";
    if (argc != 3 && !templates && !find) {
        std::cerr << "usage: vela_lbp_features [--templates | --find] LIST OUT\n";
        return 2;
    }
    std::ifstream list(argv[argc - 2]);
    std::ofstream out(argv[argc - 1], std::ios::binary);
    if (!list || !out) {
        std::cerr << "cannot open the list or the output\n";
        return 2;
    }
    const vela::RECOG_OBJ_LBP object;
    const vela::LBPRecog& recog = object.m_recog;
    const vela::CImagePrep prep(0, 53, cv::Size(128, 128), 32, vela::ALIGN_EYES);
    const size_t rowBytes = templates ? size_t(vela::serializedTemplateSize(vela::TEMPLATE_LBP_COUNT))
                                      : sizeof(float) * vela::kProjectionInputs;
    const std::vector<char> zeros(rowBytes, 0);
    std::ofstream foundEyes;
    if (find) foundEyes.open(std::string(argv[argc - 1]) + ".eyes.csv");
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
        if (find) {
            cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
            const double scale = image.empty() ? 1.0 : std::max(1.0, 480.0 / std::min(image.rows, image.cols));
            if (scale != 1.0) cv::resize(image, image, cv::Size(), scale, scale, cv::INTER_LINEAR);
            left = right = cv::Point();
            if (!image.empty()) prep.prepare(crop, vela::ImageSource(image), vela::EYES_REQUIRED, left, right, true);
            if (crop.empty()) left = right = cv::Point();
            foundEyes << left.x / scale << "," << left.y / scale << "," << right.x / scale << "," << right.y / scale << "\n";
        } else {
            prep.prepare(crop, vela::ImageSource(path), vela::EYES_GIVEN, left, right, true);
        }
        std::vector<char> row;
        if (!crop.empty() && templates) {
            vela::FaceTemplatePtr faceTemplate;
            int32_t size = int32_t(rowBytes);
            row.resize(rowBytes);
            if (vela::faceTemplateFromCrop(object, crop, faceTemplate) != 0 ||
                vela::serializeFaceTemplate(*faceTemplate, reinterpret_cast<unsigned char*>(row.data()), size) != 0)
                row.clear();
        } else if (!crop.empty()) {
            const cv::Mat histogram = recog.spatialHistogram(crop);
            if (histogram.total() == size_t(vela::kProjectionInputs))
                row.assign(histogram.ptr<char>(), histogram.ptr<char>() + rowBytes);
        }
        if (row.empty()) {
            std::cerr << "line " << number << ": no crop for " << path << "\n";
            ++failed;
            row = zeros;
        }
        out.write(row.data(), std::streamsize(row.size()));
    }
    std::cerr << "faces without a crop: " << failed << "\n";
    return 0;
}
