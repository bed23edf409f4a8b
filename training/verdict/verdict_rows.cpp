// vela_verdict_rows: what the measured layer measures of listed photographs, for the mouth-open
// network (training/mouth_net.py).
//
//   vela_verdict_rows LIST.csv OUT.csv [CUTS.u8]
//
// LIST.csv: a header with the columns path and scale (the photograph is enlarged by that factor,
// cubic, before it is measured; 1 keeps it). OUT.csv: row, status (ok / no_face / unreadable),
// eye_left_x, eye_left_y, eye_right_x, eye_right_y (the image's left and right eye, in the
// enlarged image), eye_distance, landmarks (1 when the landmark model placed the eyes),
// mouth_open, skin_l, skin_a, skin_b, smile (the embedded network's probability; empty without
// it), eye_open_a, eye_open_b (0 without landmarks), mouth_patch (the record's mouthPatchFlagged),
// mouth_score (mouthOpenScore: the embedded network's probability; empty without it or the
// landmarks), s0 .. s4 (mouthShape of the landmarks; empty without them), g0 .. g2 (innerLipGaps
// of the landmarks; empty without them). CUTS.u8:
// for every row the grey inner-mouth cut (innerMouthCut, 24 rows of 32 bytes; zeros without
// landmarks), one after another.
#include <cstdio>
#include <iostream>
#include <string>

#include <opencv2/imgproc.hpp>

#include "listed_faces.h"
#include "measure/measures.h"
#include "measure/mouth_features.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: vela_verdict_rows LIST.csv OUT.csv [CUTS.u8]\n";
        return 2;
    }
    FILE* out = std::fopen(argv[2], "w");
    if (!out) {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }
    FILE* cuts = argc == 4 ? std::fopen(argv[3], "wb") : nullptr;
    if (argc == 4 && !cuts) {
        std::cerr << "cannot write " << argv[3] << "\n";
        return 1;
    }
    // The row's inner-mouth cut, or zeros.
    const auto writeCut = [cuts](const cv::Mat& image, const vela::FaceMeasures* m) {
        if (!cuts) return;
        cv::Mat cut(vela::kInnerMouthCutSize, CV_8UC1, cv::Scalar(0));
        if (m && m->hasLandmarks) cut = vela::innerMouthCut(image, m->landmarks);
        std::fwrite(cut.data, 1, cut.total(), cuts);
    };
    std::fprintf(out, "row,status,eye_left_x,eye_left_y,eye_right_x,eye_right_y,eye_distance,landmarks,mouth_open,"
                      "skin_l,skin_a,skin_b,smile,eye_open_a,eye_open_b");
    std::fprintf(out, ",mouth_patch,mouth_score");
    for (int k = 0; k < vela::kMouthShapeCount; ++k) std::fprintf(out, ",s%d", k);
    for (int k = 0; k < vela::kInnerLipGapCount; ++k) std::fprintf(out, ",g%d", k);
    std::fprintf(out, "\n");
    const std::string listError = vela_tools::forEachListedFace(argv[1], [&](const vela_tools::ListedFace& face) {
        if (!face.measures) {
            std::fprintf(out, "%d,%s\n", face.row, face.status);
            writeCut(face.image, nullptr);
            return;
        }
        const vela::FaceMeasures& m = *face.measures;
        const cv::Mat& image = face.image;
        std::fprintf(out, "%d,ok,%.2f,%.2f,%.2f,%.2f,%.2f,%d,%.4f,%.3f,%.3f,%.3f,", face.row, face.left.x, face.left.y,
                     face.right.x, face.right.y, m.eyeDistance, int(m.hasLandmarks),
                     m.hasLandmarks ? m.mouthOpenness : 0.f, m.skinTone.lightness, m.skinTone.a, m.skinTone.b);
        if (m.hasSmile) std::fprintf(out, "%.5f", m.smile);
        std::fprintf(out, ",%.4f,%.4f,%d,", m.eyeOpennessA, m.eyeOpennessB, int(m.record.mouthPatchFlagged));
        if (m.hasMouthOpen) std::fprintf(out, "%.5f", m.mouthOpen);
        for (float v : vela::mouthShape(m.landmarks)) m.hasLandmarks ? std::fprintf(out, ",%.5f", v) : std::fprintf(out, ",");
        for (float v : vela::innerLipGaps(m.landmarks)) m.hasLandmarks ? std::fprintf(out, ",%.5g", v) : std::fprintf(out, ",");
        std::fprintf(out, "\n");
        writeCut(image, &m);
    });
    std::fclose(out);
    if (cuts) std::fclose(cuts);
    if (!listError.empty()) {
        std::cerr << listError << "\n";
        return 1;
    }
    return 0;
}
