/*
 * Scores face texture from uniform-LBP label statistics of a 512 x 512 normalised face.
 * textureFeatures builds a five-level pyramid and two rows: whole-image histograms of levels 0 to
 * 3, and cell histograms of levels 3 and 4. Each row goes to its own network from a process-wide
 * static, and the higher mapped score wins.
 */
#include "quality/face_texture.h"

#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "crop/image_prep.h"
#include "models/model_store.h"
#include "features/lbp.h"

namespace vela {

namespace {

SharedNetwork& spatialNetwork() {
    static SharedNetwork network("texture_spatial", svmMutex);
    return network;
}
SharedNetwork& multiScaleNetwork() {
    static SharedNetwork network("texture_multiscale", svmMutex);
    return network;
}

}  // namespace

TextureFeatures textureFeatures(const cv::Mat& face) {
    VL_ASSERT(face.depth() == CV_8U && face.rows == 512 && face.cols == 512);
    cv::Mat levels[5];
    if (face.channels() == 1)
        levels[0] = face;
    else
        cv::cvtColor(face, levels[0], cv::COLOR_BGR2GRAY);
    // Sizes run 512, 256, 128, 64, 32, so the spatial cells read 64 x 64 and 32 x 32 levels.
    for (int i = 1; i < 5; ++i) cv::pyrDown(levels[i - 1], levels[i]);

    TextureFeatures features;
    features.multiScale = cv::Mat::zeros(1, kTextureMultiScaleValues, CV_32F);
    float* histogram = features.multiScale.ptr<float>(0);
    for (int i = 0; i < 4; ++i) {
        // 8-bit labels: the same comparisons as on the values converted to float.
        cv::Mat labels;
        CLBP::lbp(levels[i], labels);
        // Each level's histogram sums to 1, so the smaller levels weigh as much as level 0.
        const float share = 1.0f / float(labels.total());
        for (int r = 0; r < labels.rows; ++r) {
            const uchar* label = labels.ptr<uchar>(r);
            for (int c = 0; c < labels.cols; ++c) histogram[CLBP::kLabelCount * i + label[c]] += share;
        }
    }

    static const CLBP::LBPDescriptor cells3(cv::Size(62, 62), cv::Size(22, 22), cv::Size(20, 20));
    static const CLBP::LBPDescriptor cells4(cv::Size(30, 30), cv::Size(30, 30), cv::Size(1, 1));
    features.spatial = cv::Mat(1, kTextureSpatialValues, CV_32F);
    float* spatial = features.spatial.ptr<float>(0);
    cells3.compute(levels[3], spatial);
    // The level-4 cell is written right after the m_descSize values of the level-3 cells, so the
    // two together fill kTextureSpatialValues.
    cells4.compute(levels[4], spatial + cells3.m_descSize);
    return features;
}

float textureUnitScore(float networkOutput) { return (networkOutput + 1.0f) * 0.5f; }

void loadTextureNetworks() {
    spatialNetwork().get();
    multiScaleNetwork().get();
}

float faceTextureScore(const cv::Mat& face) {
    const TextureFeatures features = textureFeatures(face);
    const float multiScale = textureUnitScore(multiScaleNetwork().get().predictOne(features.multiScale));
    const float spatial = textureUnitScore(spatialNetwork().get().predictOne(features.spatial));
    // Taking the greater score lets either network alone raise the result.
    return spatial > multiScale ? spatial : multiScale;
}

void checkFaceTexture(const ImageSource& source, AnalysisResults& results) {
    // The eyes are passed as local copies, so whatever prepare does with them leaves results
    // untouched.
    cv::Point left = results.m_eyeB, right = results.m_eyeA;
    cv::Mat face;
    textureImagePrep().prepare(face, source, EYES_GIVEN, left, right, false);
    if (face.empty()) return;
    results.m_faceTextureScore = faceTextureScore(face);
}

}  // namespace vela
