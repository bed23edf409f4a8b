/*
 * Classifies glasses in two stages from patches resampled from bands of the face box. The first
 * stage reads the eye band as a 696-value HOG-plus-colour row, reduces it with a PCA read once
 * from embedded tables, and asks a four-class machine. For classes 1 and 2, confirmHiddenEyes
 * builds a contrast-stretched HSV-plus-HOG row of the centre band, and a negative decision value
 * raises the class to 3. The final class sets bits in m_flagsC and m_flagsA. The machines and the
 * PCA live in function-local statics shared by every call.
 */
#include "quality/glasses.h"

#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "core/pyramid.h"
#include "features/hog_ex.h"
#include "models/model_store.h"
#include "features/face_bands.h"
#include "quality/region_statistics.h"

namespace vela {

namespace {


SharedSvm& glassesClassifier() {
    static SharedSvm machine("glasses_svm");
    return machine;
}
SharedSvm& hiddenEyesClassifier() {
    static SharedSvm machine("glasses_hidden_eyes");
    return machine;
}

cv::PCA readPca() {
    const cv::FileStorage storage = openModelText(embeddedModel("glasses_pca"));
    cv::PCA pca;
    pca.read(firstTopLevelNode(storage));
    // The shapes checked here are the ones glassesFeatureRow produces and project needs, so a
    // mismatched table stops at load time.
    VL_ASSERT(pca.mean.type() == CV_32F && pca.mean.cols == kGlassesRowValues &&
                  pca.eigenvectors.rows == kGlassesPcaComponents && pca.eigenvectors.cols == kGlassesRowValues);
    return pca;
}

}  // namespace

cv::Rect glassesEyeBand(const cv::Rect& face) {
    return cv::Rect(face.x, face.y + int(0.136f * float(face.height)), face.width, face.height / 2);
}

cv::Rect glassesCentreBand(const cv::Rect& face) {
    return cv::Rect(face.x + roundEven(0.25 * face.width), face.y + roundEven(0.261f * float(face.height)),
                    roundEven(0.5 * face.width), roundEven(0.25 * face.height));
}

cv::Mat glassesFeatureRow(const cv::Mat& patch) {
    VL_ASSERT(patch.type() == CV_8UC3 && patch.size() == kGlassesPatch);
    cv::Mat row(1, kGlassesRowValues, CV_32F);
    const cv::Mat hog = hogRow(glassesHogDescriptor(), patch);
    hog.copyTo(row.colRange(0, kGlassesHogValues));

    cv::Mat channels[3];
    cv::split(patch, channels);
    int counters[24] = {};
    int total = 0;
    for (int c = 0; c < 3; ++c) total += binnedHistogram(channels[c], counters + 8 * c, cv::Mat(), 32);
    // Example: a 64 x 32 patch counts 2048 pixels per channel, 6144 in all, so perCounter is 256.
    // A counter of 512 with a HOG mean of 0.1 becomes 0.2, which puts the colour part on the HOG
    // values' scale.
    const double perCounter = total / 24.0;
    const double hogMean = cv::mean(hog)[0];
    float* colour = row.ptr<float>(0) + kGlassesHogValues;
    for (int i = 0; i < 24; ++i) colour[i] = float(counters[i] * (hogMean / perCounter));
    return row;
}

cv::Mat stretchContrast(const cv::Mat& patch) {
    VL_ASSERT(patch.type() == CV_8UC3);
    double lowest = 0, highest = 0;
    cv::minMaxIdx(patch.reshape(1), &lowest, &highest);
    // A flat patch has no range to stretch; it is used as it is.
    if (highest == lowest) return patch.clone();
    // Example: min 40 and max 200 give scale 255 / 160, so 40 maps to 0 and 200 maps to 255.
    const double scale = 255.0 / (highest - lowest);
    cv::Mat stretched;
    patch.convertTo(stretched, CV_8UC3, scale, -scale * lowest);
    return stretched;
}

cv::Mat hsvHistogram(const cv::Mat& image) {
    VL_ASSERT(image.type() == CV_8UC3);
    cv::Mat hsv;
    cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV);
    const int channels[3] = {0, 1, 2};
    const int bins[3] = {9, 4, 4};
    const float hue[2] = {0, 180}, saturation[2] = {0, 256}, value[2] = {0, 256};
    const float* ranges[3] = {hue, saturation, value};
    cv::Mat histogram;
    cv::calcHist(&hsv, 1, channels, cv::Mat(), histogram, 3, bins, ranges, true, false);
    // The dense 9 x 4 x 4 histogram is continuous, so it is read as one row with value fastest.
    // The clone lets the row outlive the local histogram.
    return cv::Mat(1, 144, CV_32F, histogram.ptr<float>()).clone();
}

cv::Mat hiddenEyesFeatureRow(const cv::Mat& patch) {
    VL_ASSERT(patch.type() == CV_8UC3 && patch.size() == kGlassesPatch);
    const cv::Mat stretched = stretchContrast(patch);
    cv::Mat row(1, kHiddenEyesRowValues, CV_32F);
    cv::Mat counts = row.colRange(0, 144);
    // counts is a view of row with matching size and type, so convertTo writes the scaled counts
    // straight into the row.
    hsvHistogram(stretched).convertTo(counts, CV_32F, 0.05);
    hogRow(glassesHogDescriptor(), stretched).copyTo(row.colRange(144, kHiddenEyesRowValues));
    return row;
}

const cv::PCA& glassesPca() {
    static const cv::PCA pca = readPca();
    return pca;
}

// Only the first-stage machine is loaded here; the PCA and the hidden-eyes machine load on first
// use.
void loadGlassesModel() { glassesClassifier().get(); }

uint32_t glassesFlagsC(int glassesClass) {
    switch (glassesClass) {
        case 1: return FC_GLASSES;
        case 2: return FC_GLASSES | FC_GLASSES_HEAVY;
        case 3: return FC_GLASSES | FC_GLASSES_HEAVY | FC_FEATURE_NOT_FOUND;
        default: return 0;
    }
}

uint32_t glassesFlagsA(int glassesClass) { return glassesClass == 3 ? uint32_t(FA_EYES_UNRELIABLE) : 0u; }

void GlassesClass::confirmHiddenEyes(const ImageSource& source, const cv::Rect& face) {
    if (m_class == 0) {
        m_hidden = 0;
        return;
    }
    if (m_class == 3) {
        m_hidden = 1;
        return;
    }
    const cv::Mat patch = bandPatch(source, glassesCentreBand(face), kGlassesPatch);
    if (patch.empty()) return;
    m_hidden = hiddenEyesClassifier().decision(hiddenEyesFeatureRow(patch)) < 0 ? 1 : 0;
}

void classifyGlasses(GlassesClass& verdict, const ImageSource& source, AnalysisResults& results) {
    const cv::Mat patch = bandPatch(source, glassesEyeBand(results.m_faceRect), kGlassesPatch);
    if (patch.empty()) return;
    const cv::Mat reduced = glassesPca().project(glassesFeatureRow(patch));
    verdict.m_class = int(glassesClassifier().machine().predict(reduced));
    verdict.confirmHiddenEyes(source, results.m_faceRect);
    // Raising to 3 before the flags are made gives hidden eyes the extra FC_FEATURE_NOT_FOUND and
    // FA_EYES_UNRELIABLE bits.
    if (verdict.m_hidden) verdict.m_class = 3;
    results.m_flagsC |= glassesFlagsC(verdict.m_class);
    results.m_flagsA |= glassesFlagsA(verdict.m_class);
}

}  // namespace vela
