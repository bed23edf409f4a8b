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
//
//   vela_landmark_crops --parts N [--part-jitter F] [--mouth-jitter F] [--part-scale F]
//                       [--part-turn F] [--wide-share F] [--wide-jitter F] [--wide-scale F]
//                       [--wide-turn F] [--seed N] LIST.csv OUT
//
// The second stage's crops instead (landmarkPartFrame, cutLandmarkPart): for each face N times
// (or as many as the list's optional column frames says), each eye and the mouth from their
// frames around the true points, the centre moved by N(0, part-jitter) eye distances
// (mouth-jitter for the mouth), the side scaled by exp(N(0, part-scale)) and the frame turned by
// N(0, part-turn) radians, as the first stage's own errors move them. A share (--wide-share, drawn
// per eye frame) of the eye frames is moved, scaled and turned by the wider --wide-jitter,
// --wide-scale and --wide-turn instead, as the first stage's misses move them, so that the eye
// network learns to pull such frames in (the mouth frames and the draws for them stay as they are
// without it). Writes OUT.eye.* (both
// eyes, the image's right eye mirrored; 12 floats a crop) and OUT.mouth.* (40 floats a crop),
// each with its .csv (row, face, frame: left / right / mouth).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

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
    int parts = 0;  // > 0: the second stage's crops, this many frames a face
    double partJitter = 0.035;
    double mouthJitter = 0.05;
    double partScale = 0.06;
    double partTurn = 0.05;
    double wideShare = 0;  // the share of eye frames drawn from the wide jitter below
    double wideJitter = 0.10;
    double wideScale = 0.12;
    double wideTurn = 0.10;
};

// One kind of crop's three files.
struct CropFiles {
    std::ofstream crops, points;
    FILE* index = nullptr;
    int written = 0;

    bool open(const std::string& out) {
        crops.open(out + ".u8", std::ios::binary);
        points.open(out + ".f32", std::ios::binary);
        index = std::fopen((out + ".csv").c_str(), "w");
        if (index) std::fprintf(index, "row,face,frame\n");
        return crops && points && index;
    }
    // The crop, the given points mapped into it, and its index row.
    void write(const cv::Mat& crop, const cv::Matx23d& toCrop, const std::vector<cv::Point2f>& truth, int face,
               const char* kind) {
        crops.write(reinterpret_cast<const char*>(crop.data), static_cast<std::streamsize>(crop.total()));
        for (const cv::Point2f& p : truth) {
            const float q[2] = {static_cast<float>(toCrop(0, 0) * p.x + toCrop(0, 1) * p.y + toCrop(0, 2)),
                                static_cast<float>(toCrop(1, 0) * p.x + toCrop(1, 1) * p.y + toCrop(1, 2))};
            points.write(reinterpret_cast<const char*>(q), sizeof q);
        }
        std::fprintf(index, "%d,%d,%s\n", written++, face, kind);
    }
    ~CropFiles() {
        if (index) std::fclose(index);
    }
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
        else if (k == "--parts") o.parts = std::stoi(v);
        else if (k == "--part-jitter") o.partJitter = std::stod(v);
        else if (k == "--mouth-jitter") o.mouthJitter = std::stod(v);
        else if (k == "--part-scale") o.partScale = std::stod(v);
        else if (k == "--part-turn") o.partTurn = std::stod(v);
        else if (k == "--wide-share") o.wideShare = std::stod(v);
        else if (k == "--wide-jitter") o.wideJitter = std::stod(v);
        else if (k == "--wide-scale") o.wideScale = std::stod(v);
        else if (k == "--wide-turn") o.wideTurn = std::stod(v);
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
    CropFiles whole, eyes, mouths;
    if (o.parts > 0 ? !eyes.open(out + ".eye") || !mouths.open(out + ".mouth") : !whole.open(out)) {
        std::cerr << "cannot write " << out << ".*\n";
        return 1;
    }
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
        const auto eyeCentres = vela::eyeCentres(truth);
        const float d = static_cast<float>(cv::norm(eyeCentres[1] - eyeCentres[0]));
        if (d < 4) continue;
        cv::RNG rng(o.seed * 1000003u + static_cast<uint64_t>(face));
        // Which eye frames are wide: a generator of its own, so that the frames' own draws are
        // the same with and without wide frames.
        cv::RNG widePick(~(o.seed * 1000003u + static_cast<uint64_t>(face)));
        if (o.parts > 0) {
            const int frames = column.count("frames") ? std::stoi(f[column["frames"]]) : o.parts;
            for (int i = 0; i < frames; ++i)
                for (vela::LandmarkPart part :
                     {vela::LandmarkPart::EyeLeft, vela::LandmarkPart::EyeRight, vela::LandmarkPart::Mouth}) {
                    const bool mouth = part == vela::LandmarkPart::Mouth;
                    const bool wide = !mouth && o.wideShare > 0 && widePick.uniform(0.0, 1.0) < o.wideShare;
                    const double jitter = mouth ? o.mouthJitter : wide ? o.wideJitter : o.partJitter;
                    vela::LandmarkFrame frame = vela::landmarkPartFrame(truth, part);
                    frame.centre += cv::Point2f(static_cast<float>(rng.gaussian(jitter)),
                                                static_cast<float>(rng.gaussian(jitter))) * d;
                    frame.side *= static_cast<float>(std::exp(rng.gaussian(wide ? o.wideScale : o.partScale)));
                    frame.angle += static_cast<float>(rng.gaussian(wide ? o.wideTurn : o.partTurn));
                    cv::Matx23d toCrop;
                    const cv::Mat crop = vela::cutLandmarkPart(image, frame, part, toCrop);
                    std::vector<cv::Point2f> points;
                    for (int k : vela::landmarkPartPoints(part)) points.push_back(truth[k]);
                    (mouth ? mouths : eyes)
                        .write(crop, toCrop, points, face,
                               mouth ? "mouth" : part == vela::LandmarkPart::EyeLeft ? "left" : "right");
                }
            continue;
        }
        const std::vector<cv::Point2f> all(truth.begin(), truth.end());
        for (int i = 0; i < o.eyeFrames; ++i) {
            const cv::Point2f nl(static_cast<float>(rng.gaussian(o.eyeJitter)), static_cast<float>(rng.gaussian(o.eyeJitter)));
            const cv::Point2f nr(static_cast<float>(rng.gaussian(o.eyeJitter)), static_cast<float>(rng.gaussian(o.eyeJitter)));
            cv::Matx23d toCrop;
            const vela::LandmarkFrame frame = vela::landmarkFrameFromEyes(eyeCentres[0] + nl * d, eyeCentres[1] + nr * d);
            whole.write(vela::cutLandmarkFrame(image, frame, o.size, toCrop), toCrop, all, face, "eye");
        }
        for (int i = 0; i < o.levelFrames; ++i) {
            vela::LandmarkFrame frame = vela::landmarkFrameOfBox(vela::landmarkBoxFromEyes(eyeCentres[0], eyeCentres[1]));
            frame.centre += cv::Point2f(static_cast<float>(rng.gaussian(o.shift)), static_cast<float>(rng.gaussian(o.shift))) *
                            frame.side;
            frame.side *= static_cast<float>(std::exp(rng.gaussian(o.scale)));
            cv::Matx23d toCrop;
            whole.write(vela::cutLandmarkFrame(image, frame, o.size, toCrop), toCrop, all, face, "level");
        }
    }
    if (o.parts > 0)
        std::cout << eyes.written << " eye and " << mouths.written << " mouth crops -> " << out << ".eye/.mouth.*\n";
    else
        std::cout << whole.written << " crops of " << o.size << " px -> " << out << ".u8/.f32/.csv\n";
    return 0;
}
