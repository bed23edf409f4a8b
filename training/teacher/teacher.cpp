// vela_teacher: labels faces with dlib's 68-point shape model.
//
//   vela_teacher [--model FILE] [--fallback-hint] LIST.csv OUT.csv
//
// LIST.csv has a header with the columns key and path and optionally hint_x, hint_y, hint_w,
// hint_h (a box that says which face of the image is meant). For every row the tool finds the
// faces with dlib's frontal detector, takes the one that overlaps the hint most (without a hint:
// the largest), fits the 68 points and writes one row of geometry, pose and shape measures
// (face_measures.h) plus the 68 points. Rows without a face get status no_face. Small images
// are enlarged (by 2 or 4, to a shorter side of 200 px or more) before detection: the
// detector misses faces under about 80 pixels.
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "csv_fields.h"
#include "face_measures.h"

namespace {

double overlap(const cv::Rect2d& a, const cv::Rect2d& b) {
    const double inter = (a & b).area();
    const double uni = a.area() + b.area() - inter;
    return uni > 0 ? inter / uni : 0;
}

struct Face {
    cv::Rect2d box;
    vela_teacher::Landmarks points;
};

class Teacher {
public:
    explicit Teacher(const std::string& modelPath) : m_detector(dlib::get_frontal_face_detector()) {
        dlib::deserialize(modelPath) >> m_predictor;
    }

    // The face meant by the hint (zero area: the largest), or false when there is none.
    bool label(const cv::Mat& grey, const cv::Rect2d& hint, bool fallbackToHint, Face& face, int& faceCount) {
        double scale = 1;
        while (std::min(grey.rows, grey.cols) * scale < 200 && scale < 4) scale *= 2;
        cv::Mat work = grey;
        if (scale != 1) cv::resize(grey, work, cv::Size(), scale, scale, cv::INTER_LINEAR);
        dlib::cv_image<unsigned char> image(work);
        const std::vector<dlib::rectangle> found = m_detector(image);
        faceCount = static_cast<int>(found.size());

        int best = -1;
        double bestValue = 0;
        for (size_t i = 0; i < found.size(); ++i) {
            const dlib::rectangle& r = found[i];
            const cv::Rect2d box(r.left() / scale, r.top() / scale, r.width() / scale, r.height() / scale);
            const double value = hint.area() > 0 ? overlap(box, hint) : box.area();
            if (value > bestValue && (hint.area() <= 0 || value >= 0.2)) {
                best = static_cast<int>(i);
                bestValue = value;
            }
        }
        dlib::rectangle chosen;
        if (best >= 0) {
            chosen = found[best];
        } else if (fallbackToHint && hint.area() > 0) {
            chosen = dlib::rectangle(std::lround(hint.x * scale), std::lround(hint.y * scale),
                                     std::lround((hint.x + hint.width) * scale) - 1,
                                     std::lround((hint.y + hint.height) * scale) - 1);
        } else {
            return false;
        }
        const dlib::full_object_detection shape = m_predictor(image, chosen);
        for (int k = 0; k < 68; ++k)
            face.points[k] = cv::Point2d(shape.part(k).x() / scale, shape.part(k).y() / scale);
        face.box = cv::Rect2d(chosen.left() / scale, chosen.top() / scale, chosen.width() / scale,
                              chosen.height() / scale);
        return true;
    }

private:
    dlib::frontal_face_detector m_detector;
    dlib::shape_predictor m_predictor;
};

int usage() {
    std::cerr << "usage: vela_teacher [--model FILE] [--fallback-hint] LIST.csv OUT.csv\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string modelPath = VELA_DLIB_SHAPE_MODEL;
    bool fallbackToHint = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--model" && i + 1 < argc) modelPath = argv[++i];
        else if (arg == "--fallback-hint") fallbackToHint = true;
        else if (!arg.empty() && arg[0] == '-') return usage();
        else files.push_back(arg);
    }
    if (files.size() != 2) return usage();

    std::ifstream in;
    std::map<std::string, size_t> column;
    const std::string listError = vela_tools::openCsvList(files[0], {"key", "path"}, in, column);
    if (!listError.empty()) {
        std::cerr << listError << "\n";
        return 1;
    }
    std::string line;
    const bool hasHint = column.count("hint_x") && column.count("hint_y") && column.count("hint_w") &&
                         column.count("hint_h");

    Teacher teacher(modelPath);
    FILE* out = std::fopen(files[1].c_str(), "w");
    if (!out) {
        std::cerr << "cannot write " << files[1] << "\n";
        return 1;
    }
    std::fprintf(out, "key,path,status,faces_found,box_x,box_y,box_w,box_h,eye_left_x,eye_left_y,"
                      "eye_right_x,eye_right_y,mouth_x,mouth_y,nose_x,nose_y,eye_distance,yaw_deg,"
                      "pitch_deg,roll_deg,eye_open_left,eye_open_right,mouth_gap,mouth_width,corner_lift");
    for (int k = 0; k < 68; ++k) std::fprintf(out, ",p%dx,p%dy", k, k);
    std::fprintf(out, "\n");

    size_t rows = 0, labelled = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> f = vela_tools::splitCsv(line);
        auto field = [&](const char* name) { return column[name] < f.size() ? f[column[name]] : std::string(); };
        const std::string key = field("key"), path = field("path");
        cv::Rect2d hint;
        if (hasHint && !field("hint_w").empty())
            hint = cv::Rect2d(std::stod(field("hint_x")), std::stod(field("hint_y")), std::stod(field("hint_w")),
                              std::stod(field("hint_h")));
        ++rows;
        const cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
        Face face;
        int faceCount = 0;
        if (grey.empty()) {
            std::fprintf(out, "%s,%s,unreadable,0\n", key.c_str(), path.c_str());
            continue;
        }
        if (!teacher.label(grey, hint, fallbackToHint, face, faceCount)) {
            std::fprintf(out, "%s,%s,no_face,%d\n", key.c_str(), path.c_str(), faceCount);
            continue;
        }
        ++labelled;
        const vela_teacher::FaceMeasures m = vela_teacher::measureFace(face.points, grey.size());
        std::fprintf(out, "%s,%s,ok,%d,%.2f,%.2f,%.2f,%.2f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,"
                          "%.2f,%.2f,%.2f,%.4f,%.4f,%.4f,%.4f,%.4f",
                     key.c_str(), path.c_str(), faceCount, face.box.x, face.box.y, face.box.width,
                     face.box.height, m.eyeLeft.x, m.eyeLeft.y, m.eyeRight.x, m.eyeRight.y, m.mouth.x, m.mouth.y,
                     m.noseBase.x, m.noseBase.y, m.eyeDistancePx, m.yawDeg, m.pitchDeg, m.rollDeg,
                     m.eyeOpenLeft, m.eyeOpenRight, m.mouthGap, m.mouthWidth, m.cornerLift);
        for (const cv::Point2d& p : face.points) std::fprintf(out, ",%.2f,%.2f", p.x, p.y);
        std::fprintf(out, "\n");
    }
    std::fclose(out);
    std::cerr << "vela_teacher: " << labelled << " of " << rows << " rows labelled\n";
    return 0;
}
