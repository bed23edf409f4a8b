// Face texture: the face cut into a 512 x 512 grey image with the eyes at fixed places,
// described by uniform-LBP histograms at several scales and scored by two small networks
// trained to tell the skin texture of a live camera capture from degraded copies (blur, beauty
// smoothing, heavy compression, rescaling, print and screen artefacts, noise).
#pragma once
#include <opencv2/core.hpp>

#include "core/image_input.h"
#include "quality/analysis_context.h"

namespace vela {

constexpr int kTextureMultiScaleValues = 236;  // 4 pyramid levels x 59 labels
constexpr int kTextureSpatialValues = 590;     // 3 x 3 cells of level 3, one cell of level 4

// The two descriptors of a normalised face.
struct TextureFeatures {
    cv::Mat multiScale;  // 1 x 236 float: the normalised label histograms of levels 0 to 3
    cv::Mat spatial;     // 1 x 590 float: 531 cell histograms of level 3, 59 of level 4
};

// requires: a 512 x 512 8-bit image, grey or BGR (turned grey).
// ensures: the features of its pyramid L0 = the image, L1..L4 = successive pyrDown.
TextureFeatures textureFeatures(const cv::Mat& face);

// ensures: a network output in -1..1 mapped to 0..1: (output + 1) * 0.5.
float textureUnitScore(float networkOutput);

// ensures: both texture networks are loaded (once per process, under the SVM mutex; the
// spatial one first).
void loadTextureNetworks();

// requires: as textureFeatures; the networks loaded (they are loaded here otherwise).
// ensures: the greater of the spatial and the multi-scale score, each in 0..1.
float faceTextureScore(const cv::Mat& face);

// reads: m_eyeA, m_eyeB. writes: m_faceTextureScore.
// ensures: m_faceTextureScore from the face normalised on m_eyeB (left target) and m_eyeA
// (right target); stays 0 when no face can be cut (eyes less than a pixel apart, empty image).
void checkFaceTexture(const ImageSource& source, AnalysisResults& results);

}  // namespace vela
