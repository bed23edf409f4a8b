// vela_smile_crops: the smile network's input cuts of listed photographs, cut by the library at
// the eyes its measured layer finds (training/smile_net.py).
//
//   vela_smile_crops LIST.csv OUT.csv OUT.u8 COPIES SEED
//
// LIST.csv: a header with the columns path and scale (the photograph is enlarged by that factor,
// cubic, before it is measured; 1 keeps it). OUT.csv: row, status (ok / no_face / unreadable),
// eye_left_x, eye_left_y, eye_right_x, eye_right_y (in the enlarged image), landmarks (1 when the
// landmark model placed the eyes), smile (the embedded network's probability; empty without it).
// OUT.u8: for every listed row, COPIES grey cuts of smileNetCut's size, row after row (zeros when
// no face was found): the first at the found eyes, the others at the eyes moved together by a
// seeded jitter (the eye middle by up to 0.05 eye distances either way, the distance by up to
// 8 %, the eye line turned by up to 5 degrees), as an eye finder's errors would move them.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include <opencv2/imgproc.hpp>

#include "listed_faces.h"
#include "measure/measures.h"
#include "measure/smile_net.h"

namespace {

// The eyes moved together: the middle shifted by (dx, dy) eye distances, the distance scaled by
// `scale`, the line turned by `angle` radians.
std::pair<cv::Point2f, cv::Point2f> jittered(cv::Point2f left, cv::Point2f right, float dx, float dy, float scale,
                                             float angle) {
    const cv::Point2f along = right - left, down(-along.y, along.x);
    const cv::Point2f middle = (left + right) * 0.5f + along * dx + down * dy;
    const float c = std::cos(angle), s = std::sin(angle);
    const cv::Point2f half = cv::Point2f(c * along.x - s * along.y, s * along.x + c * along.y) * (0.5f * scale);
    return {middle - half, middle + half};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: vela_smile_crops LIST.csv OUT.csv OUT.u8 COPIES SEED\n";
        return 2;
    }
    const int copies = std::stoi(argv[4]);
    cv::RNG rng(static_cast<uint64_t>(std::stoll(argv[5])));
    if (copies < 1) {
        std::cerr << "COPIES must be at least 1\n";
        return 2;
    }
    FILE* out = std::fopen(argv[2], "w");
    FILE* cuts = std::fopen(argv[3], "wb");
    if (!out || !cuts) {
        std::cerr << "cannot write " << argv[2] << " or " << argv[3] << "\n";
        return 1;
    }
    std::fprintf(out, "row,status,eye_left_x,eye_left_y,eye_right_x,eye_right_y,landmarks,smile\n");
    const cv::Mat blank(vela::kSmileNetCutSize, CV_8UC1, cv::Scalar(0));
    const std::string listError = vela_tools::forEachListedFace(argv[1], [&](const vela_tools::ListedFace& face) {
        if (!face.measures) {
            std::fprintf(out, "%d,%s\n", face.row, face.status);
            for (int k = 0; k < copies; ++k) std::fwrite(blank.data, 1, blank.total(), cuts);
            return;
        }
        const vela::FaceMeasures& m = *face.measures;
        std::fprintf(out, "%d,ok,%.2f,%.2f,%.2f,%.2f,%d,", face.row, face.left.x, face.left.y, face.right.x,
                     face.right.y, int(m.hasLandmarks));
        if (m.hasSmile) std::fprintf(out, "%.5f", m.smile);
        std::fprintf(out, "\n");
        for (int k = 0; k < copies; ++k) {
            auto eyes = std::make_pair(face.left, face.right);
            if (k > 0)
                eyes = jittered(face.left, face.right, float(rng.uniform(-0.05, 0.05)), float(rng.uniform(-0.05, 0.05)),
                                float(rng.uniform(0.92, 1.08)), float(rng.uniform(-5.0, 5.0) * CV_PI / 180));
            const cv::Mat cut = vela::smileNetCut(face.image, eyes.first, eyes.second);
            CV_Assert(cut.isContinuous());
            std::fwrite(cut.data, 1, cut.total(), cuts);
        }
    });
    std::fclose(out);
    std::fclose(cuts);
    if (!listError.empty()) {
        std::cerr << listError << "\n";
        return 1;
    }
    return 0;
}
