// Feature rows of the learned quality checks (head pose, glasses, face texture, eye appearance,
// mouth patch), each computed by the check's own code, and the image changes the trainers
// teach with (degradations, synthetic red eye, covered eyes).
//
//   vela_features pose|glasses|texture|eyes|mouth LIST.csv OUT.vlr
//       LIST.csv: header, then per row path,scale,flip,face_x,face_y,face_w,face_h,eye_a_x,
//       eye_a_y,eye_b_x,eye_b_y,mouth_x,mouth_y,augment. The image is read as the analysis reads
//       a file, scaled by `scale`, mirrored left-to-right when flip is 1, then changed by
//       `augment` (below). Coordinates are pixels of that final image; eye A is the eye with the
//       larger x. OUT.vlr: one row per list row (NaN where the check cuts nothing):
//         pose     2268: upper band HOG, mirrored upper band HOG, central band HOG (756 each)
//         glasses  1512: the 696-value eye-band row, then the 816-value hidden-eyes row
//         texture   826: the 236-value multi-scale histogram, then the 590-value spatial row
//         eyes     4048: face HOG (1512), mirror HOG (1512), pupil redness (1024)
//         mouth     756: the mouth patch HOG
//       augment: empty, or steps joined by '+', each name:value[:value]:
//         gblur:s  motion:len:deg  bilateral:n  jpeg:q  downup:f  halftone:period  moire:period
//         noise:s  gamma:g  gain:a  tint:b:g:r  redeye:r  glare:r  shadow:k  hair:n  seed:k
//       Radii and lengths are pixels of the final image; seed fixes the random parts.
//   vela_features preview LIST.csv OUTDIR   the changed face boxes as PNG files, to look at.
#pragma once
#include <string>

#include <opencv2/core.hpp>

#include "core/image_input.h"

namespace vela_tools {

// The face box and points one row is cut from, in pixels of the (changed) image; eye A is the
// eye with the larger x, (0, 0) a point not known.
struct RowPoints {
    cv::Rect face;
    cv::Point eyeA, eyeB, mouth;
};

// Values per row of a subcommand (0 for an unknown one).
int learnedRowSize(const std::string& command);

// requires: out a 1 x learnedRowSize(command) float row, filled with NaN by the caller.
// ensures: the parts of the row the check cuts from `source` written; parts it cannot cut stay NaN.
void learnedCheckRow(const std::string& command, const vela::ImageSource& source, const RowPoints& points,
                     cv::Mat out);

// true for the subcommands handled here.
bool isLearnedCheckCommand(const std::string& command);

// Writes the rows of `command` for the list. Returns 0; throws on unreadable input.
int learnedCheckRows(const std::string& command, const std::string& listPath, const std::string& outPath);

// For looking at the image changes: writes the face box of every changed list image as
// OUTDIR/<row>.png.
int previewAugments(const std::string& listPath, const std::string& outDir);

}  // namespace vela_tools
