// Face verification and selection: every cascade candidate is scored by the face verifier
// (a 2124 -> 1 tanh network) on the LBP description of the candidate scaled to 32 x 32;
// negative scores are rejected, overlapping candidates are resolved in favour of the higher
// score, and the best face is chosen.
#pragma once
#include <vector>

#include <opencv2/core.hpp>

#include "core/image_input.h"
#include "detect/face_detection.h"
#include "detect/face_geometry.h"
#include "features/lbp.h"

namespace vela {

// Side of the square patch a candidate is scaled to before it is described.
constexpr int kFacePatchSide = 32;
// Length of the face-verification descriptor: 6 x 6 cells of 59 uniform-pattern bins.
constexpr int kFaceDescriptorSize = 2124;

// The face-verification descriptor configuration: window 30 x 30, cells 5 x 5, step 5 x 5.
const CLBP::LBPDescriptor& faceVerificationDescriptor();

// For the training pipeline and tools, the verifier's input row exactly as scoring computes it.
// requires: rect inside the source's image (zero area = the whole image); out has room for
// kFaceDescriptorSize floats. ensures: out = descriptor of the rect scaled to 32 x 32.
void faceVerifierInput(const ImageSource& source, const cv::Rect& rect, float* out);

// requires: ensureDetectionModels() has run (or `models` is loaded); rect inside the image.
// ensures: the verifier's score in -1..1 (negative: not a face).
// raises: a clear error when the build embedded no face verifier.
float scoreFace(const ImageSource& source, const cv::Rect& rect);
float scoreFace(const FaceDetectionModels& models, const ImageSource& source, const cv::Rect& rect);

// As scoreFace for every rectangle, in one network call; empty if the network's output does
// not have one row per rectangle (and for no rectangles).
std::vector<float> scoreFaces(const ImageSource& source, const std::vector<cv::Rect>& rects);
std::vector<float> scoreFaces(const FaceDetectionModels& models, const ImageSource& source,
                              const std::vector<cv::Rect>& rects);

// The selection rule on scored candidates. requires: one score per candidate.
// ensures: returns the number of accepted candidates (score >= 0 and not beaten in an overlap
// covering more than 80 % of the smaller one; a tie rejects the earlier one). When it is at
// least 1, faceBox = the accepted candidate with the highest score (the first on a tie);
// otherwise faceBox is untouched.
int selectFace(const std::vector<cv::Rect>& candidates, const std::vector<float>& scores, cv::Rect& faceBox);

// ensures: the number of accepted faces among the analysis candidates (colour and red images,
// automatic minimum size); faceBox as selectFace. The process-wide overload loads the
// detection models first.
int detectAndSelectFace(const ImageSource& source, cv::Rect& faceBox);
int detectAndSelectFace(FaceDetectionModels& models, const ImageSource& source, cv::Rect& faceBox);

// For the normalised crop. reads: nothing of `face`. writes: face.m_faceRect as
// detectAndSelectFace (untouched for an image without data or without a face).
// ensures: true when at least one face was accepted.
bool locateFace(const ImageSource& source, FaceGeometry& face);

}  // namespace vela
