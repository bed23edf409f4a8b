// vela_result_dump: prints, for every photograph named on the command line (or listed one per
// line in a file given as @FILE) and every scale, the raw results of the exports that search for
// faces themselves — the 72-byte analysis record (options 1), the serialised template of
// VELA_ExtractTemplateMat and the rectangles of VELA_LocateFacesEx — as hexadecimal text.
// Two builds that print the same text computed the same results, bit for bit; the benchmark
// README describes how it serves before/after comparisons of optimisations.
//
//   vela_result_dump [--scales=0.6,1,1.7] [--exports=atl] FILE... | @LIST
//
// Exports: a analysis, t template, l face location; g (with a) the analysis again with the
// located eyes given (options 0); m the measured analysis (VELA_MeasureFaceMat, options 1: the
// whole VelaMeasures record).
// Scales below 1 use area reduction, above 1 bicubic enlargement (as the export benchmark does).
// The photographs are read at run time and nothing of them is kept.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "vela/vela.h"

namespace {

void printHex(const char* label, const void* data, size_t bytes) {
    std::printf("  %s", label);
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) std::printf("%02x", p[i]);
    std::printf("\n");
}

std::vector<double> parseScales(const std::string& text) {
    std::vector<double> scales;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) scales.push_back(std::stod(item));
    return scales;
}

void addFiles(const std::string& argument, std::vector<std::string>& files) {
    if (argument.empty() || argument[0] != '@') {
        files.push_back(argument);
        return;
    }
    std::ifstream list(argument.substr(1));
    std::string line;
    while (std::getline(list, line))
        if (!line.empty()) files.push_back(line);
}

void dump(const cv::Mat& image, const std::string& exports) {
    if (exports.find('a') != std::string::npos) {
        ImageAnalysisResult record;
        std::memset(&record, 0, sizeof(record));
        const int32_t status = VELA_RunImageAnalysisMat(&image, &record, 1);
        std::printf("  analysis %d\n", status);
        printHex("record ", &record, sizeof(record));
        if (exports.find('g') != std::string::npos && status == 0) {
            // The same photograph again with the located eyes given (options 0).
            ImageAnalysisResult given;
            std::memset(&given, 0, sizeof(given));
            given.eyeAX = record.eyeAX, given.eyeAY = record.eyeAY;
            given.eyeBX = record.eyeBX, given.eyeBY = record.eyeBY;
            const int32_t givenStatus = VELA_RunImageAnalysisMat(&image, &given, 0);
            std::printf("  given eyes %d\n", givenStatus);
            printHex("record ", &given, sizeof(given));
        }
    }
    if (exports.find('m') != std::string::npos) {
        VelaMeasures measures;
        std::memset(&measures, 0, sizeof(measures));
        measures.size = sizeof(measures);
        const int32_t status = VELA_MeasureFaceMat(&image, &measures, 1);
        std::printf("  measures %d\n", status);
        printHex("measures ", &measures, sizeof(measures));
    }
    if (exports.find('t') != std::string::npos) {
        unsigned char bytes[1024];
        int32_t size = sizeof(bytes);
        TemplateBuffer buffer{bytes, &size};
        const int32_t status = VELA_ExtractTemplateMat(&image, &buffer);
        std::printf("  template %d %d\n", status, size);
        if (status == 0) printHex("bytes ", bytes, size_t(size));
    }
    if (exports.find('l') != std::string::npos) {
        int32_t* rectangles = nullptr;
        int32_t count = 0;
        const int32_t status = VELA_LocateFacesEx(&image, &rectangles, &count);
        std::printf("  faces %d %d\n", status, count);
        if (status == 0 && count > 0) printHex("rects ", rectangles, 16 * size_t(count));
        if (rectangles) VELA_SvDestroyRectangles(&rectangles);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<double> scales{0.6, 1.0, 1.7};
    std::string exports = "atl";
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--scales=", 0) == 0)
            scales = parseScales(argument.substr(9));
        else if (argument.rfind("--exports=", 0) == 0)
            exports = argument.substr(10);
        else
            addFiles(argument, files);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: vela_result_dump [--scales=0.6,1,1.7] [--exports=atlgm] FILE... | @LIST\n");
        return 2;
    }
    cv::setNumThreads(1);
    for (const std::string& file : files) {
        const cv::Mat photograph = cv::imread(file, cv::IMREAD_COLOR);
        if (photograph.empty()) {
            std::printf("%s unreadable\n", file.c_str());
            continue;
        }
        for (double scale : scales) {
            cv::Mat image;
            if (scale == 1.0)
                image = photograph;
            else
                cv::resize(photograph, image, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
            std::printf("%s x%g %dx%d\n", file.c_str(), scale, image.cols, image.rows);
            dump(image, exports);
            std::fflush(stdout);
        }
    }
    return 0;
}
