// vela_landmark_crops: training crops for the landmark network, cut by the library's own frame
// functions (landmarkFrameFromEyes, landmarkBoxFromEyes, cutLandmarkFrame), with the points in
// crop pixels.
//
//   vela_landmark_crops [--size N] [--eye-frames N] [--level-frames N] [--eye-jitter F]
//                       [--shift F] [--scale F] [--seed N] LIST.csv OUT
//
// LIST.csv: a header with the columns path and p0x, p0y ... p67x, p67y (the face's 68 points in
// pixels of the image as read). For each face the tool cuts --eye-frames turned frames from the
// eyes of the points moved by N(0, eye-jitter) eye distances (what the second pass and a
// caller's eyes give) and --level-frames level frames of the points' eye box moved by
// N(0, shift) sides and scaled by exp(N(0, scale)) (what the first pass from a detector's box
// gives). It writes OUT.u8 (crops, size x size bytes each), OUT.f32 (136 floats each: the points
// in crop pixels) and OUT.csv (row, face: the list's row, frame: eye or level). Seeded: the same
// list and seed give the same bytes.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "../tools/common/csv_fields.h"
#include "measure/landmarks.h"

namespace {

struct Options {
    int size = 96;
    int eyeFrames = 2;
    int levelFrames = 2;
    double eyeJitter = 0.04;
    double shift = 0.05;
    double scale = 0.1;
    uint64_t seed = 1;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    int a = 1;
    for (; a + 1 < argc && std::string(argv[a]).rfind("--", 0) == 0; a += 2) {
        const std::string k = argv[a], v = argv[a + 1];
        if (k == "--size") o.size = std::stoi(v);
        else if (k == "--eye-frames") o.eyeFrames = std::stoi(v);
        else if (k == "--level-frames") o.levelFrames = std::stoi(v);
        else if (k == "--eye-jitter") o.eyeJitter = std::stod(v);
        else if (k == "--shift") o.shift = std::stod(v);
        else if (k == "--scale") o.scale = std::stod(v);
        else if (k == "--seed") o.seed = std::stoull(v);
        else {
            std::cerr << "unknown option " << k << "\n";
            return 2;
        }
    }
    if (argc - a != 2) {
        std::cerr << "usage: vela_landmark_crops [options] LIST.csv OUT\n";
        return 2;
    }
    std::ifstream in(argv[a]);
    const std::string out = argv[a + 1];
    std::string line;
    if (!in || !std::getline(in, line)) {
        std::cerr << "cannot read " << argv[a] << "\n";
        return 1;
    }
    std::map<std::string, size_t> column = vela_tools::csvColumns(line);
    if (!column.count("path") || !column.count("p67y")) {
        std::cerr << "the list needs the columns path and p0x ... p67y\n";
        return 1;
    }
    std::ofstream crops(out + ".u8", std::ios::binary), points(out + ".f32", std::ios::binary);
    FILE* index = std::fopen((out + ".csv").c_str(), "w");
    if (!crops || !points || !index) {
        std::cerr << "cannot write " << out << ".*\n";
        return 1;
    }
    std::fprintf(index, "row,face,frame\n");
    int written = 0;
    for (int face = 0; std::getline(in, line); ++face) {
        const std::vector<std::string> f = vela_tools::splitCsv(line);
        const cv::Mat image = cv::imread(f[column["path"]], cv::IMREAD_GRAYSCALE);
        if (image.empty()) {
            std::cerr << "unreadable: " << f[column["path"]] << "\n";
            continue;
        }
        vela::Landmarks truth;
        for (int k = 0; k < vela::kLandmarkCount; ++k)
            truth[k] = cv::Point2f(std::stof(f[column["p" + std::to_string(k) + "x"]]),
                                   std::stof(f[column["p" + std::to_string(k) + "y"]]));
        const auto eyes = vela::eyeCentres(truth);
        const float d = static_cast<float>(cv::norm(eyes[1] - eyes[0]));
        if (d < 4) continue;
        cv::RNG rng(o.seed * 1000003u + static_cast<uint64_t>(face));
        auto write = [&](const vela::LandmarkFrame& frame, const char* kind) {
            cv::Matx23d toCrop;
            const cv::Mat crop = vela::cutLandmarkFrame(image, frame, o.size, toCrop);
            crops.write(reinterpret_cast<const char*>(crop.data), static_cast<std::streamsize>(crop.total()));
            for (const cv::Point2f& p : truth) {
                const float q[2] = {static_cast<float>(toCrop(0, 0) * p.x + toCrop(0, 1) * p.y + toCrop(0, 2)),
                                    static_cast<float>(toCrop(1, 0) * p.x + toCrop(1, 1) * p.y + toCrop(1, 2))};
                points.write(reinterpret_cast<const char*>(q), sizeof q);
            }
            std::fprintf(index, "%d,%d,%s\n", written++, face, kind);
        };
        for (int i = 0; i < o.eyeFrames; ++i) {
            const cv::Point2f nl(static_cast<float>(rng.gaussian(o.eyeJitter)), static_cast<float>(rng.gaussian(o.eyeJitter)));
            const cv::Point2f nr(static_cast<float>(rng.gaussian(o.eyeJitter)), static_cast<float>(rng.gaussian(o.eyeJitter)));
            write(vela::landmarkFrameFromEyes(eyes[0] + nl * d, eyes[1] + nr * d), "eye");
        }
        for (int i = 0; i < o.levelFrames; ++i) {
            vela::LandmarkFrame frame = vela::landmarkFrameOfBox(vela::landmarkBoxFromEyes(eyes[0], eyes[1]));
            frame.centre += cv::Point2f(static_cast<float>(rng.gaussian(o.shift)), static_cast<float>(rng.gaussian(o.shift))) *
                            frame.side;
            frame.side *= static_cast<float>(std::exp(rng.gaussian(o.scale)));
            write(frame, "level");
        }
    }
    std::fclose(index);
    std::cout << written << " crops of " << o.size << " px -> " << out << ".u8/.f32/.csv\n";
    return 0;
}
