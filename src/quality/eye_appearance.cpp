/*
 * Cuts an upright patch around each eye, scaled from the eye distance, and sets eye-appearance
 * bits from four support vector machines. CEyePairChecker::check drives it: cutEyePatches fills
 * m_patchB and m_patchA, eyePairHog makes HOG rows of the pair and of its mirror image, and
 * pupilRedness makes colour differences of two re-centred pupil windows. eyeAppearanceFlags then
 * turns the answers into FA_ bits OR-ed into m_flagsA. The machines live in function-local statics
 * shared by every checker, while each checker keeps its own patches, replaced on each cut.
 */
#include "quality/eye_appearance.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "core/pyramid.h"
#include "models/model_store.h"
#include "features/face_bands.h"

namespace vela {

namespace {

// The window's centre (31.5, 15.5) is the centre of a 64 x 32 patch, which is where cutOne maps
// the eye point.
const cv::Rect kPupilWindow(24, 8, 16, 16);

// Three image points map onto three patch corners and the affine map fixes the fourth, so the
// patch shows the turned rectangle eye ± along ± across, with pixels outside the image filled with
// 0.
cv::Mat cutOne(const ImageSource& source, const cv::Point2f& eye, const cv::Point2f& along,
               const cv::Point2f& across, cv::Size size) {
    const cv::Point2f from[3] = {eye - along - across, eye + along - across, eye - along + across};
    const cv::Point2f to[3] = {cv::Point2f(0, 0), cv::Point2f(float(size.width - 1), 0),
                               cv::Point2f(0, float(size.height - 1))};
    cv::Mat patch;
    warpFromSource(source, cv::Rect(), patch, cv::getAffineTransform(from, to), size, cv::Scalar::all(0));
    return patch;
}

int answer(const cv::ml::SVM& machine, const cv::Mat& row) { return int(machine.predict(row)); }

}  // namespace

bool cutEyePatches(const ImageSource& source, const cv::Point& eyeA, const cv::Point& eyeB, cv::Size size,
                   cv::Mat& patchA, cv::Mat& patchB) {
    const float dx = float(eyeA.x - eyeB.x), dy = float(eyeA.y - eyeB.y);
    const float distance = float(std::sqrt(double(dx) * dx + double(dy) * dy));
    // Coincident eyes give no eye line to turn upright and no scale.
    if (distance < 1.0f) return false;
    // Example: eyes 50 image pixels apart give scale 100 / 50 = 2, so a 64 x 32 patch covers 32 x
    // 16 image pixels and the eyes land 100 patch pixels apart.
    const float scale = 100.0f / float(roundEven(distance));
    const cv::Point2f unit(dx / distance, dy / distance);
    // unit points from B to A and becomes the patch x axis, with normal as its y axis, so a tilted
    // eye line comes out level.
    const cv::Point2f normal(-unit.y, unit.x);
    const float halfWidth = float(size.width) * 0.5f / scale, halfHeight = float(size.height) * 0.5f / scale;
    const cv::Point2f along = unit * halfWidth, across = normal * halfHeight;
    patchB = cutOne(source, cv::Point2f(eyeB), along, across, size);
    patchA = cutOne(source, cv::Point2f(eyeA), along, across, size);
    return true;
}

// Mirroring swaps the eyes' sides, so the mirror row starts with mirrored A where the face row
// starts with B; the side machine then sees the mirrored face laid out like a real one.
EyePairFeatures eyePairHog(const cv::Mat& patchB, const cv::Mat& patchA) {
    const HOGDescriptorEx& descriptor = patchHogDescriptor(kEyePatchSize);
    EyePairFeatures features;
    cv::hconcat(hogRow(descriptor, patchB), hogRow(descriptor, patchA), features.face);
    cv::Mat mirroredA, mirroredB;
    cv::flip(patchA, mirroredA, 1);
    cv::flip(patchB, mirroredB, 1);
    cv::hconcat(hogRow(descriptor, mirroredA), hogRow(descriptor, mirroredB), features.mirror);
    return features;
}

// Dark pupils, bright glints and red-eye all get large weights, so the window is pulled toward
// them.
void centrePupilWindow(cv::Rect& window, const cv::Mat& patch) {
    VL_ASSERT(patch.type() == CV_8UC3 && (window & cv::Rect(0, 0, patch.cols, patch.rows)) == window);
    cv::Mat grey;
    cv::cvtColor(patch, grey, cv::COLOR_BGR2GRAY);
    int32_t total = 0, rowMoment = 0, columnMoment = 0;
    for (int r = window.y; r < window.y + window.height; ++r) {
        const cv::Vec3b* colour = patch.ptr<cv::Vec3b>(r);
        const uchar* g = grey.ptr<uchar>(r);
        for (int c = window.x; c < window.x + window.width; ++c) {
            const int32_t dark = int32_t(g[c]) - 128;
            const int32_t red = std::max(int32_t(colour[c][2]) - int32_t(colour[c][1]), 0);
            const int32_t weight = dark * dark + red * red;
            total += weight;
            rowMoment += r * weight;
            columnMoment += c * weight;
        }
    }
    // If every pixel is mid-grey with no red excess, there is no centroid and the window stays
    // where it is.
    if (total == 0) return;
    const float inverse = 1.0f / float(total);
    // The window centre is x + (width - 1) / 2; for x = 24 and width 16 it is 31.5, so a centroid
    // at column 33.2 moves x by round(1.7) = 2, to 26.
    window.x += roundEven(float(columnMoment) * inverse - ((float(window.width) - 1.0f) * 0.5f + float(window.x)));
    window.y += roundEven(float(rowMoment) * inverse - ((float(window.height) - 1.0f) * 0.5f + float(window.y)));
    window.width = std::min(window.width, patch.cols);
    window.height = std::min(window.height, patch.rows);
    window.x = std::max(std::min(window.x, patch.cols - window.width), 0);
    window.y = std::max(std::min(window.y, patch.rows - window.height), 0);
}

cv::Mat pupilRedness(const cv::Mat& patchB, const cv::Mat& patchA) {
    VL_ASSERT(patchB.type() == CV_8UC3 && patchA.type() == CV_8UC3 && patchB.size() == kEyePatchSize &&
                  patchA.size() == kEyePatchSize);
    // The size assert keeps both windows 16 x 16 after clamping, so each fills exactly one half of
    // the 16 x 32 pair.
    cv::Mat pair(16, 32, CV_8UC3);
    cv::Rect windowB = kPupilWindow, windowA = kPupilWindow;
    centrePupilWindow(windowB, patchB);
    centrePupilWindow(windowA, patchA);
    patchB(windowB).copyTo(pair.colRange(0, 16));
    patchA(windowA).copyTo(pair.colRange(16, 32));

    cv::Mat row(1, kPupilRednessValues, CV_32F);
    float* redMinusBlue = row.ptr<float>(0);
    // The pair has 16 x 32 = 512 pixels, so the R - G values fill offsets 512 to 1023 of the
    // 1024-value row.
    float* redMinusGreen = redMinusBlue + 512;
    int i = 0;
    for (int r = 0; r < pair.rows; ++r) {
        const cv::Vec3b* p = pair.ptr<cv::Vec3b>(r);
        for (int c = 0; c < pair.cols; ++c, ++i) {
            redMinusBlue[i] = float(int(p[c][2]) - int(p[c][0]));
            redMinusGreen[i] = float(int(p[c][2]) - int(p[c][1]));
        }
    }
    return row;
}

uint32_t eyeAppearanceFlags(int stateA, int sideFace, int sideMirror, int stateB, float redDecision) {
    uint32_t flags = 0;
    if (stateA == 0)
        flags |= FA_EYE_STATE_A0;
    else if (stateA == 2)
        flags |= FA_EYE_STATE_A2;
    if (sideFace != sideMirror) flags |= sideFace == 1 ? uint32_t(FA_EYE_SIDE_TRAINED) : uint32_t(FA_EYE_SIDE_MIRRORED);
    if (stateB == 0)
        flags |= FA_EYE_STATE_B0;
    else if (stateB == 2)
        flags |= FA_EYE_STATE_B2;
    if (redDecision < 0) flags |= FA_RED_PUPIL;
    return flags;
}

namespace {

// The four classifiers, parsed once per process and only read afterwards (prediction is const
// and keeps nothing between calls, so every analysis may share them).
SharedSvm& eyeSideMachine() {
    static SharedSvm machine("eye_side");
    return machine;
}
SharedSvm& eyeStateAMachine() {
    static SharedSvm machine("eye_state_a");
    return machine;
}
SharedSvm& eyeStateBMachine() {
    static SharedSvm machine("eye_state_b");
    return machine;
}
SharedSvm& redPupilMachine() {
    static SharedSvm machine("eye_red_pupil");
    return machine;
}

}  // namespace

CEyePairChecker::CEyePairChecker()
    : m_side(eyeSideMachine().get()),
      m_stateA(eyeStateAMachine().get()),
      m_stateB(eyeStateBMachine().get()),
      m_redPupil(redPupilMachine().get()) {}

// Releasing first leaves both patches empty when the eyes coincide, instead of keeping the
// previous image's patches.
bool CEyePairChecker::cutEyePatches(const ImageSource& source, const AnalysisResults& results, cv::Size patchSize) {
    m_patchA.release();
    m_patchB.release();
    return vela::cutEyePatches(source, results.m_eyeA, results.m_eyeB, patchSize, m_patchA, m_patchB);
}

EyePairFeatures CEyePairChecker::eyePairHog() const { return vela::eyePairHog(m_patchB, m_patchA); }

cv::Mat CEyePairChecker::pupilRedness() const { return vela::pupilRedness(m_patchB, m_patchA); }

// The patches must be cut before eyePairHog and pupilRedness read them. Coincident eyes return
// before any classifier runs, leaving m_flagsA unchanged.
void CEyePairChecker::check(const ImageSource& source, AnalysisResults& results) {
    if (!cutEyePatches(source, results, kEyePatchSize)) return;
    const EyePairFeatures features = eyePairHog();
    const int stateA = answer(*m_stateA, features.face);
    const int sideFace = answer(*m_side, features.face);
    const int sideMirror = answer(*m_side, features.mirror);
    const int stateB = answer(*m_stateB, features.face);
    const float redDecision = svmDecision(*m_redPupil, pupilRedness());
    results.m_flagsA |= eyeAppearanceFlags(stateA, sideFace, sideMirror, stateB, redDecision);
}

}  // namespace vela
