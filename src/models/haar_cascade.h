// A stump-based Haar cascade (OpenCV's cascade format, upright features only: the embedded
// frontal-face cascades) and its multi-scale window search, scoring four neighbouring windows
// at a time in vector registers. The search is cv::CascadeClassifier::detectMultiScale's, step
// for step and in the same floating-point operations, so it finds the same rectangles; the
// tests hold it to OpenCV's on real photographs.
#pragma once
#include <vector>

#include <opencv2/core.hpp>

namespace vela {

class HaarCascade {
public:
    // ensures: true and the cascade read when the node is a BOOST cascade of HAAR features with
    // one split per weak classifier and no tilted feature; otherwise false and an empty cascade
    // (the caller keeps OpenCV's general search for it).
    bool read(const cv::FileNode& root);
    bool empty() const { return m_stages.empty(); }

    // requires: a loaded cascade; image 8-bit one-channel; scaleFactor > 1.
    // ensures: objects = what cv::CascadeClassifier::detectMultiScale(image, objects,
    // scaleFactor, minNeighbours, 0, minSize, maxSize) returns with the same cascade, as a set
    // (the order is that of a one-thread search).
    void detectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& objects, double scaleFactor, int minNeighbours,
                          cv::Size minSize, cv::Size maxSize) const;

    // Whether the later stages score eight windows at a time (AVX2) or four (SSE2). read() picks
    // eight where the processor has AVX2; both find the same windows. requires: for true, AVX2.
    bool wideVectors() const { return m_wide; }
    void setWideVectors(bool wide) { m_wide = wide; }

    struct Stump {
        int feature;
        float threshold, left, right;
    };
    struct Stage {
        int first, count;
        float threshold;  // the stored threshold less 1e-5, as OpenCV keeps it
    };
    struct Feature {
        cv::Rect rect[3];
        float weight[3];
    };

private:
    struct SearchBuffers;
    static cv::Size scaledSize(cv::Size imageSize, float scale);
    void prepareBuffers(cv::Size largestIntegral, SearchBuffers& buffers) const;
    void searchScale(const cv::Mat& image, float scale, SearchBuffers& buffers, std::vector<cv::Rect>& found) const;

    cv::Size m_window;
    bool m_wide = false;
    std::vector<Stage> m_stages;
    std::vector<Stump> m_stumps;
    std::vector<Feature> m_features;
};

}  // namespace vela
