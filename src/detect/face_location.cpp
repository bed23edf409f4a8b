/*
 * Finds every face of an image: the cascade candidates are scored by the verifier in one batch,
 * rectangles with a negative score or that lose an overlap are emptied to (0, 0, 0, 0), and the
 * empty ones are then removed. Suppression must run before compaction, because compaction reorders
 * the vector and would break the index pairing of rectangles with scores.
 */
#include "detect/face_location.h"

#include "core/errors.h"
#include "detect/face_verification.h"

namespace vela {

namespace {

// The face-location exports look for faces from 50 pixels up.
const cv::Size kLocateMinFace(50, 50);

}  // namespace

void suppressOverlappingFaces(std::vector<cv::Rect>& rects, const std::vector<float>& scores) {
    VL_ASSERT(scores.size() == rects.size());
    for (size_t i = 0; i < rects.size(); ++i)
        if (scores[i] < 0) rects[i] = cv::Rect();
    // Writing the bound as i + 1 < size keeps an empty vector from wrapping size() - 1 round to a
    // huge size_t.
    for (size_t i = 0; i + 1 < rects.size(); ++i) {
        if (rectArea(rects[i]) <= 0) continue;
        for (size_t j = i + 1; j < rects.size(); ++j) {
            if (rectArea(rects[j]) <= 0) continue;
            // An emptied rects[i] overlaps nothing, so it removes nothing further.
            if (!overlapsMostOfSmaller(rects[i], rects[j])) continue;
            // An equal score takes the else branch, so with scores 0.4 and 0.4 the earlier
            // rectangle i is emptied and j survives.
            if (scores[i] > scores[j])
                rects[j] = cv::Rect();
            else
                rects[i] = cv::Rect();
        }
    }
}

void compactFaces(std::vector<cv::Rect>& rects) {
    size_t position = 0;
    while (position < rects.size()) {
        if (rects[position] == cv::Rect()) {
            // The position is not advanced, so the element just moved in is checked too; when the
            // empty rectangle is itself the last one, pop_back simply drops it.
            rects[position] = rects.back();
            rects.pop_back();
        } else {
            ++position;
        }
    }
}

void locateAllFaces(const cv::Mat& image, std::vector<cv::Rect>& rects) {
    ensureDetectionModels();
    locateAllFaces(detectionModels(), image, rects);
}

void locateAllFaces(FaceDetectionModels& models, const cv::Mat& image, std::vector<cv::Rect>& rects) {
    const ImageSource source(image);
    // Returning here skips scoring, so an image without candidates never needs the verifier.
    if (detectFaceCandidates(models, source, rects, false, kLocateMinFace) == 0) return;
    const std::vector<float> scores = scoreFaces(models, source, rects);
    // scoreFaces gives an empty vector when the network output has the wrong shape, which this
    // check catches before suppression indexes scores.
    VL_ASSERT(scores.size() == rects.size());
    suppressOverlappingFaces(rects, scores);
    compactFaces(rects);
}

}  // namespace vela
