// vela_features: feature rows computed by the library's own code, exactly as inference computes
// them, for the training pipeline.
//
//   vela_features candidates LIST.csv OUT.csv
//       LIST.csv: header, then path,scale[,flip][,mode] per row. OUT.csv: row,x,y,w,h, one line
//       per face candidate (both cascades' rules, duplicates merged), in detection order; `row`
//       is the 0-based list row. mode "analysis" (the default): the candidates the analysis
//       scores (grey, red and brightened images, automatic minimum size); "location": those the
//       face-location exports score (grey and brightened grey, faces from 50 px).
//
//   vela_features select LIST.csv OUT.csv
//       LIST.csv as for candidates. OUT.csv: row,faces,x,y,w,h: the analysis' face choice with
//       the embedded face verifier (number of accepted faces and the chosen box; no box when 0).
//
//   vela_features face-verifier LIST.csv OUT.vlr
//       LIST.csv: header, then path,scale[,flip],x,y,w,h per row; (x, y, w, h) is a rectangle in pixels
//       of the scaled image (zero area: the whole image). OUT.vlr: one row of 2124 values per
//       list row, the face verifier's input for that rectangle.
//
// An image is read as the analysis reads a file (Exif orientation applied) and, when scale is
// not 1, resized by that factor first (linear when enlarging, area when reducing): training
// enlarges small photos so their faces reach the size the analysis looks for. An optional
// column flip (1) mirrors the scaled image left to right, for more scenes from the same photos.
// Consecutive rows with the same path, scale and flip share one image source (and its pyramid).
//
// The tool runs OpenCV on one thread (the library's results do not depend on the thread
// count); run several processes on parts of a list to use more cores.
// The eye and mouth searches' rows and answers (eye_mouth_rows.h) take the same path and scale
// columns (no flip).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "../common/csv_fields.h"
#include "../common/row_file.h"
#include "core/image_input.h"
#include "detect/face_detection.h"
#include "detect/face_verification.h"
#include "eye_mouth_rows.h"
#include "learned_checks.h"
#include "tools_features.h"

namespace {

struct ListRow : vela_tools::ImageRow {
    bool locationMode = false;
    cv::Rect rect;
};

// Rows of a list with the columns path and scale and, when withRect, x, y, w and h.
std::vector<ListRow> readList(const std::string& path, bool withRect) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) throw std::runtime_error("cannot read " + path);
    std::map<std::string, size_t> column = vela_tools::csvColumns(line);
    std::vector<const char*> needed = {"path", "scale"};
    if (withRect) needed.insert(needed.end(), {"x", "y", "w", "h"});
    for (const char* name : needed)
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
        row.flip = column.count("flip") && at("flip") == "1";
        row.locationMode = column.count("mode") && at("mode") == "location";
        if (withRect) row.rect = cv::Rect(std::stoi(at("x")), std::stoi(at("y")), std::stoi(at("w")), std::stoi(at("h")));
        rows.push_back(row);
    }
    return rows;
}

// Runs `describe` on the image of every list row; it writes that row's lines (after the
// header) into the output.
template <class Describe>
int perImageLines(const std::string& listPath, const std::string& outPath, const char* header, Describe describe) {
    const std::vector<ListRow> list = readList(listPath, false);
    FILE* out = std::fopen(outPath.c_str(), "w");
    if (!out) throw std::runtime_error("cannot write " + outPath);
    std::fprintf(out, "%s\n", header);
    vela_tools::SourceCache sources;
    for (size_t i = 0; i < list.size(); ++i) describe(out, i, list[i], sources.get(list[i]));
    return std::fclose(out) == 0 ? 0 : 1;
}

int candidateRows(const std::string& listPath, const std::string& outPath) {
    return perImageLines(listPath, outPath, "row,x,y,w,h",
                         [](FILE* out, size_t i, const ListRow& row, const vela::ImageSource& source) {
                             // Face-location exports: grey images only, faces from 50 px.
                             const std::vector<cv::Rect> found =
                                 row.locationMode ? vela::faceCandidates(source.image(), false, cv::Size(50, 50))
                                                  : vela::faceCandidates(source.image());
                             for (const cv::Rect& r : found)
                                 std::fprintf(out, "%zu,%d,%d,%d,%d\n", i, r.x, r.y, r.width, r.height);
                         });
}

int selectedFaces(const std::string& listPath, const std::string& outPath) {
    return perImageLines(listPath, outPath, "row,faces,x,y,w,h",
                         [](FILE* out, size_t i, const ListRow&, const vela::ImageSource& source) {
                             cv::Rect face;
                             const int count = vela::detectAndSelectFace(source, face);
                             if (count > 0)
                                 std::fprintf(out, "%zu,%d,%d,%d,%d,%d\n", i, count, face.x, face.y, face.width,
                                              face.height);
                             else
                                 std::fprintf(out, "%zu,0,,,,\n", i);
                         });
}

int faceVerifierRows(const std::string& listPath, const std::string& outPath) {
    const std::vector<ListRow> list = readList(listPath, true);
    cv::Mat out(static_cast<int>(list.size()), vela_tools::kFaceVerifierRowSize, CV_32FC1);
    vela_tools::SourceCache sources;
    for (size_t i = 0; i < list.size(); ++i)
        vela_tools::faceVerifierRow(sources.get(list[i]), list[i].rect, out.ptr<float>(static_cast<int>(i)));
    vela_tools::writeRows(outPath, out);
    return 0;
}

int usage() {
    std::cerr << "usage: vela_features candidates LIST.csv OUT.csv\n"
                 "       vela_features select LIST.csv OUT.csv\n"
                 "       vela_features face-verifier|pose|glasses|texture|eyes|mouth LIST.csv OUT.vlr\n"
                 "       vela_features preview LIST.csv OUTDIR\n"
              << vela_tools::eyeMouthUsage();
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    cv::setNumThreads(1);
    const std::string command = argv[1];
    try {
        if (command == "candidates" && argc == 4) return candidateRows(argv[2], argv[3]);
        if (command == "select" && argc == 4) return selectedFaces(argv[2], argv[3]);
        if (command == "face-verifier" && argc == 4) return faceVerifierRows(argv[2], argv[3]);
        if (command == "preview" && argc == 4) return vela_tools::previewAugments(argv[2], argv[3]);
        if (vela_tools::isLearnedCheckCommand(command) && argc == 4)
            return vela_tools::learnedCheckRows(command, argv[2], argv[3]);
        const int code = vela_tools::runEyeMouthCommand(command, std::vector<std::string>(argv + 2, argv + argc));
        if (code >= 0) return code;
    } catch (const std::exception& e) {
        std::cerr << "vela_features: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
