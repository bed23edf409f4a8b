// The working record of one quality analysis: the image, the face count and the result block
// that the checks fill. Made by the export operation and dropped when it returns.
#pragma once
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

namespace vela {

// Every field is zero when the checks start; checks only set flag bits, never clear them.
struct AnalysisResults {
    cv::Point m_eyeA;             // first eye centre, image pixels
    cv::Point m_eyeB;             // second eye centre
    uint32_t m_flagsA = 0;        // FA_ bits
    float m_eyeDistance = 0;      // pixels between the eyes
    float m_eyeConfidence = 0;    // the smaller of the two eye confidences
    float m_eyeAConfidence = 0;
    float m_eyeBConfidence = 0;
    cv::Point m_mouth;            // mouth centre
    uint32_t m_flagsB = 0;        // FB_ bits
    float m_mouthScore = 0;       // 0..1
    cv::Rect m_faceRect;          // face box, image pixels
    cv::Point m_midFacePoint;
    float m_rollAngle = 0;        // roll of the eye line, degrees
    int32_t m_greyLevelCount = 0; // distinct grey levels in the face
    float m_contrastOffset = 0;   // suggested contrast stretch
    float m_contrastGain = 0;
    float m_cropOutsideRatio = 0; // share of the standard crop outside the image
    float m_faceTextureScore = 0; // 0..1
    uint32_t m_flagsC = 0;        // FC_ bits
};

struct AnalysisContext {
    int32_t m_faceCount = 0;  // faces found; 1 when the caller gave both eyes
    std::string m_imageName;  // the image's path; empty for memory and matrix input
    cv::Mat m_image;          // the image under analysis, 8-bit three-channel
    AnalysisResults m_results;
};

}  // namespace vela
