// vela_landmark_rows: the library's landmarks, head angles and openness for listed faces, for
// the landmark model's figures (training/landmarks.py evaluate).
//
//   vela_landmark_rows [--first-stage] [--crops DIR] [--look] LIST.csv OUT.csv
//
// --first-stage: the first stage's points alone (without the eyes' and mouth's second look).
// --crops DIR: also DIR/ROW.png for each face found, the grey frame of the eyes found that the
// pose's appearance reading looks at (cutPoseFrame), for its trainers.
// --look: also the networks' hidden layers of the passes that gave the points (locateLandmarks'
// looks) after the points: the first stage's l0 ... l255, the eye network's on the image's left
// eye el0 ..., on its right er0 ..., the mouth network's m0 ... (empty where there is none).
// LIST.csv: a header with the columns path, x, y, w, h (a box in pixels of the image as read)
// and optionally kind: "face" for the library's face box (turned into the model's box by
// landmarkBoxFromFace), anything else for a box given as the model expects it. OUT.csv: row, status (ok / unreadable / no_model), ms (the locateLandmarks call), yaw,
// pitch, roll (calibrated, with the face's look), fit_yaw, fit_pitch (the 3-D fit before calibration), eye_open_left,
// eye_open_right, mouth_open, then p0x, p0y ... p67x, p67y.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "../tools/common/csv_fields.h"
#include "measure/head_angles.h"
#include "measure/landmarks.h"
#include "measure/openness.h"

int main(int argc, char** argv) {
    bool firstStage = false, withLook = false;
    std::string cropDir;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--first-stage") firstStage = true;
        else if (a == "--crops" && i + 1 < argc) cropDir = argv[++i];
        else if (a == "--look") withLook = true;
        else files.push_back(a);
    }
    if (files.size() != 2) {
        std::cerr << "usage: vela_landmark_rows [--first-stage] [--crops DIR] [--look] LIST.csv OUT.csv\n";
        return 2;
    }
    std::ifstream in;
    std::map<std::string, size_t> column;
    const std::string listError = vela_tools::openCsvList(files[0].c_str(), {"path", "x", "y", "w", "h"}, in, column);
    if (!listError.empty()) {
        std::cerr << listError << "\n";
        return 1;
    }
    std::string line;
    FILE* out = std::fopen(files[1].c_str(), "w");
    if (!out) {
        std::cerr << "cannot write " << files[1] << "\n";
        return 1;
    }
    std::fprintf(out, "row,status,ms,yaw,pitch,roll,fit_yaw,fit_pitch,eye_open_left,eye_open_right,mouth_open");
    for (int k = 0; k < vela::kLandmarkCount; ++k) std::fprintf(out, ",p%dx,p%dy", k, k);
    for (const char* look : {"l", "el", "er", "m"})
        for (int k = 0; withLook && k < vela::kLandmarkLookSize; ++k) std::fprintf(out, ",%s%d", look, k);
    std::fprintf(out, "\n");
    std::string lastPath;
    cv::Mat image;
    for (int row = 0; std::getline(in, line); ++row) {
        const std::vector<std::string> f = vela_tools::splitCsv(line);
        auto field = [&](const char* name) { return column[name] < f.size() ? f[column[name]] : std::string(); };
        if (field("path") != lastPath) {
            lastPath = field("path");
            image = cv::imread(lastPath, cv::IMREAD_COLOR);
        }
        if (image.empty()) {
            std::fprintf(out, "%d,unreadable\n", row);
            continue;
        }
        cv::Rect2f box(std::stof(field("x")), std::stof(field("y")), std::stof(field("w")), std::stof(field("h")));
        if (column.count("kind") && field("kind") == "face") box = vela::landmarkBoxFromFace(box);
        vela::Landmarks points{};
        const auto start = std::chrono::steady_clock::now();
        vela::LandmarkLooks looks;
        const bool found = vela::locateLandmarks(image, box, points, !firstStage, withLook ? &looks : nullptr);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!found) {
            std::fprintf(out, "%d,no_model\n", row);
            continue;
        }
        vela::HeadAngles angles, fitted;
        if (!vela::headAngles(image, points, angles)) angles = {NAN, NAN, NAN};
        if (!vela::fitHeadAngles(points, image.size(), fitted)) fitted = {NAN, NAN, NAN};
        const vela::Openness o = vela::openness(points);
        const auto eyes = vela::eyeCentres(points);
        if (!cropDir.empty() && eyes[0] != eyes[1])
            cv::imwrite(cropDir + "/" + std::to_string(row) + ".png", vela::cutPoseFrame(image, points));
        std::fprintf(out, "%d,ok,%.3f,%.2f,%.2f,%.2f,%.2f,%.2f,%.4f,%.4f,%.4f", row, ms, angles.yaw, angles.pitch,
                     angles.roll, fitted.yaw, fitted.pitch, o.eyeLeft, o.eyeRight, o.mouth);
        for (const cv::Point2f& p : points) std::fprintf(out, ",%.2f,%.2f", p.x, p.y);
        for (const cv::Mat* look : {&looks.face, &looks.eyeLeft, &looks.eyeRight, &looks.mouth})
            for (int k = 0; withLook && k < vela::kLandmarkLookSize; ++k)
                look->empty() ? std::fprintf(out, ",") : std::fprintf(out, ",%.5g", look->at<float>(k));
        std::fprintf(out, "\n");
    }
    std::fclose(out);
    return 0;
}
