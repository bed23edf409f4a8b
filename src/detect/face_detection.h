// Face candidates from the two Haar cascades: a first cascade on grey (and red) images and
// brightened copies of them, a second cascade only when the first finds nothing at all, and a
// merge of near-duplicate rectangles. Choosing the face among the candidates is
// face_verification.h's work.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "core/image_input.h"
#include "models/model_store.h"
#include "models/nn_main.h"

namespace vela {

// The detection models. The process-wide set is detectionModels(); tests and tools may make
// their own set to watch when each model is loaded.
struct FaceDetectionModels {
    CascadeClassifierEx cascadeA;  // haarcascade_frontalface_alt
    CascadeClassifierEx cascadeB;  // haarcascade_frontalface_default, loaded when A first finds nothing
    NN_Main verifier;              // face_verifier: 2124 LBP values -> 1, tanh; empty when not embedded
    // Set, after cascade A and the verifier are fully read, by ensureDetectionModels: readers
    // that test it without the lock never see a half-read model.
    std::atomic<bool> loaded{false};
};

// The process-wide detection models, empty until ensureDetectionModels.
FaceDetectionModels& detectionModels();

// requires: nothing. ensures: under the detection mutex, cascade A is read from its embedded
// text and the face verifier from "face_verifier" when the build embedded one (else it stays
// empty and scoring raises). Cheap once done. Cascade B is not touched.
void ensureDetectionModels();
void ensureDetectionModels(FaceDetectionModels& models);

// The brightening curve: output value for every 8-bit input (concave, lifts dark and middle tones).
extern const uint8_t kBrightenTable[256];

// requires: an 8-bit single-channel matrix. ensures: every pixel replaced in place by its table value.
void brighten(cv::Mat& image);

// Smallest face the cascades look for: `requested` unless it is (0, 0); then
// round(0.12 * shorter side) when that is at least 160, else 160.
cv::Size minimumFaceSize(cv::Size imageSize, cv::Size requested);

// The images the cascades run on, in order: an 8-bit colour image gives grey and brightened
// grey (and, with withRedChannel, red and brightened red); an 8-bit grey image itself alone;
// anything else (or an empty image) none.
std::vector<cv::Mat> detectionImages(const cv::Mat& image, bool withRedChannel);

// Multi-scale detection (scale 1.1, one neighbour, no maximum size), appended to `found` in
// a fixed order (by top, left, width, height) whatever OpenCV's threads did. An empty cascade
// finds nothing. Any thread, beside other runs of the same cascade (each run borrows an
// instance of its own: CascadeClassifierEx::detectConcurrently).
void runCascade(CascadeClassifierEx& cascade, const cv::Mat& image, cv::Size minSize,
                std::vector<cv::Rect>& found);

// Area of a rectangle and of the intersection of two (0 without positive overlap), in 64 bits.
int64_t rectArea(const cv::Rect& r);
int64_t intersectionArea(const cv::Rect& a, const cv::Rect& b);
// true when the intersection covers more than 80 % of the smaller rectangle (never for an
// empty one): the overlap in which face verification keeps only the higher score.
bool overlapsMostOfSmaller(const cv::Rect& a, const cv::Rect& b);

// Drops every later candidate whose intersection with an earlier one exceeds 80 % of both
// areas; keeps the order of the rest.
void mergeDuplicateCandidates(std::vector<cv::Rect>& candidates);

// requires: for the process-wide overload, ensureDetectionModels() has run.
// ensures: `candidates` holds the merged face candidates of the source's image, in detection
// order (detection images in order, runCascade's fixed order within each); returns their number.
// Cascade A runs on every detection image; when it found nothing on any of them, cascade B is
// loaded (once, under the detection mutex) and run on all of them. No lock is held during the
// runs, so several threads detect at the same time.
// minSize (0, 0) means automatic (minimumFaceSize). Images that are neither 8-bit grey nor
// 8-bit colour, and empty images, give 0 candidates.
// Callers: face selection (withRedChannel true, minSize (0, 0)); face location (false, (50, 50)).
int detectFaceCandidates(const ImageSource& source, std::vector<cv::Rect>& candidates, bool withRedChannel,
                         cv::Size minSize);
int detectFaceCandidates(FaceDetectionModels& models, const ImageSource& source, std::vector<cv::Rect>& candidates,
                         bool withRedChannel, cv::Size minSize);

// For the training pipeline and tools: the unverified candidates the analysis
// (withRedChannel true, minSize (0, 0)) or the face-location exports (false, (50, 50)) see in
// `image` (8-bit grey or colour). Loads the detection models first; needs no face verifier.
std::vector<cv::Rect> faceCandidates(const cv::Mat& image, bool withRedChannel = true,
                                     cv::Size minSize = cv::Size());

}  // namespace vela
