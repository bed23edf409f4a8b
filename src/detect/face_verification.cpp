/*
 * Scores face candidates with the verifier network and picks the best one. Each rectangle is
 * cropped and scaled to a 32 x 32 patch, described by the shared LBP descriptor, and passed to the
 * verifier either one at a time (scoreFace) or as one matrix with a row per rectangle
 * (scoreFaces). selectFace rejects negative scores and overlap losers, then keeps the highest
 * remaining score. The overloads without a models argument use the process-wide detectionModels();
 * only detectAndSelectFace calls ensureDetectionModels first.
 */
#include "detect/face_verification.h"

#include "core/errors.h"
#include "core/pyramid.h"

namespace vela {

namespace {

// Scoring with an empty verifier would read no weights at all; say what is missing instead.
void requireVerifier(const FaceDetectionModels& models) {
    if (models.verifier.empty())
        cv::error(cv::Error::StsObjectNotFound,
                  "face verifier not loaded: ensureDetectionModels has not run, or the build embedded no "
                  "models/face_verifier.xml",
                  "scoreFace", "faceVerification", __LINE__);
}

}  // namespace

const CLBP::LBPDescriptor& faceVerificationDescriptor() {
    // A function-local static is built on the first call only, and its initialisation is
    // thread-safe in C++11, so all callers share one descriptor.
    static const CLBP::LBPDescriptor descriptor(cv::Size(30, 30), cv::Size(5, 5), cv::Size(5, 5));
    return descriptor;
}

void faceVerifierInput(const ImageSource& source, const cv::Rect& rect, float* out) {
    cv::Rect region = rect;
    cv::Size patchSize(kFacePatchSide, kFacePatchSide);
    cv::Mat patch;
    cropResized(source, region, patch, patchSize);
    faceVerificationDescriptor().compute(patch, out);
}

float scoreFace(const ImageSource& source, const cv::Rect& rect) {
    return scoreFace(detectionModels(), source, rect);
}

float scoreFace(const FaceDetectionModels& models, const ImageSource& source, const cv::Rect& rect) {
    requireVerifier(models);
    // A single row that the descriptor fills in place through its row pointer; it must hold
    // kFaceDescriptorSize floats.
    cv::Mat features(1, kFaceDescriptorSize, CV_32F);
    faceVerifierInput(source, rect, features.ptr<float>(0));
    return models.verifier.predictOne(features);
}

std::vector<float> scoreFaces(const ImageSource& source, const std::vector<cv::Rect>& rects) {
    return scoreFaces(detectionModels(), source, rects);
}

std::vector<float> scoreFaces(const FaceDetectionModels& models, const ImageSource& source,
                              const std::vector<cv::Rect>& rects) {
    // The verifier is checked before the empty test, so even an empty list raises when no verifier
    // is loaded.
    requireVerifier(models);
    std::vector<float> scores;
    if (rects.empty()) return scores;
    cv::Mat features(int(rects.size()), kFaceDescriptorSize, CV_32F);
    // Each rectangle's descriptor is written straight into its own matrix row, so row i of the
    // output belongs to rects[i].
    for (int i = 0; i < features.rows; ++i) faceVerifierInput(source, rects[i], features.ptr<float>(i));
    cv::Mat output;
    std::vector<float> buffer;
    models.verifier.predict(features, output, buffer);
    // On a shape mismatch the still-empty vector is returned, so callers must compare sizes. Only
    // column 0 of the output is read.
    if (output.rows != features.rows || output.cols < 1 || output.type() != CV_32F) return scores;
    scores.resize(rects.size());
    for (int i = 0; i < output.rows; ++i) scores[i] = output.at<float>(i, 0);
    return scores;
}

int selectFace(const std::vector<cv::Rect>& candidates, const std::vector<float>& scores, cv::Rect& faceBox) {
    VL_ASSERT(scores.size() == candidates.size());
    const size_t n = candidates.size();
    std::vector<bool> rejected(n);
    // Negative scores are rejected before any overlap is compared, so they can never remove
    // another candidate.
    for (size_t i = 0; i < n; ++i) rejected[i] = scores[i] < 0;
    for (size_t i = 0; i < n; ++i) {
        if (rejected[i]) continue;
        // Once i loses, its remaining comparisons still run: it can still beat weaker later ones.
        for (size_t j = i + 1; j < n; ++j) {
            // An equal score rejects i, the earlier candidate, just as in
            // suppressOverlappingFaces.
            if (rejected[j] || !overlapsMostOfSmaller(candidates[i], candidates[j])) continue;
            if (scores[i] > scores[j])
                rejected[j] = true;
            else
                rejected[i] = true;
        }
    }
    int count = 0;
    size_t best = n;
    for (size_t i = 0; i < n; ++i) {
        if (rejected[i]) continue;
        ++count;
        // best == n marks that nothing has been chosen yet; the strict > keeps the first of equal
        // scores.
        if (best == n || scores[i] > scores[best]) best = i;
    }
    // When count is 0, faceBox keeps whatever the caller passed in.
    if (count > 0) faceBox = candidates[best];
    return count;
}

int detectAndSelectFace(const ImageSource& source, cv::Rect& faceBox) {
    ensureDetectionModels();
    return detectAndSelectFace(detectionModels(), source, faceBox);
}

int detectAndSelectFace(FaceDetectionModels& models, const ImageSource& source, cv::Rect& faceBox) {
    std::vector<cv::Rect> candidates;
    // Returning with no candidates skips scoring, so the verifier is not required for images
    // without faces.
    if (detectFaceCandidates(models, source, candidates, true, cv::Size()) == 0) return 0;
    std::vector<float> scores;
    scores.reserve(candidates.size());
    // Candidates are scored one at a time, and each scoreFace call checks the verifier again.
    for (const cv::Rect& candidate : candidates) scores.push_back(scoreFace(models, source, candidate));
    return selectFace(candidates, scores, faceBox);
}

bool locateFace(const ImageSource& source, FaceGeometry& face) {
    // An image without data returns false before any detection runs and leaves m_faceRect
    // untouched.
    if (source.image().empty()) return false;
    return detectAndSelectFace(source, face.m_faceRect) > 0;
}

}  // namespace vela
