// The working record of one quality analysis: the image, the face count, the face geometry the
// detectors find and the findings the checks add. Made by the export operation and dropped
// when it returns.
#pragma once
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "detect/face_geometry.h"

namespace vela {

// The findings of the checks beside the face geometry; every field is zero when the checks
// start, and checks only set flag bits, never clear them.
struct AnalysisResults : FaceGeometry {
    int32_t m_greyLevelCount = 0; // distinct grey levels in the face
    float m_contrastOffset = 0;   // suggested contrast stretch
    float m_contrastGain = 0;
    float m_cropOutsideRatio = 0; // share of the standard crop outside the image
    float m_faceTextureScore = 0; // 0..1
    float m_skinColourScore = 0;  // the skin-colour network's output (below 0: a finding)
};

struct AnalysisContext {
    int32_t m_faceCount = 0;  // faces found; 1 when the caller gave both eyes
    std::string m_imageName;  // the image's path; empty for memory and matrix input
    cv::Mat m_image;          // the image under analysis, 8-bit three-channel
    AnalysisResults m_results;
    bool m_keepBackgroundMask = false;  // asks the background check to leave its mask here
    cv::Mat m_backgroundMask;           // 8-bit, the image's size, 255 background; empty when not measured
};

}  // namespace vela
