/*
 * Scores an open mouth with an embedded network loaded on first use. mouthOpenScore cuts the grey
 * inner mouth and joins mouthShape and innerLipGaps into one array. mouthNetScore then feeds both
 * to the network and maps its single output to a probability.
 */
#include "measure/mouth_open.h"

#include <algorithm>
#include <cmath>

#include "models/embedded_net.h"

namespace vela {

namespace {

EmbeddedNet* mouthNet() {
    // A function-local static, read once. A null result is kept too, so hasMouthNet stays false
    // without rereading.
    static EmbeddedNet* model = readEmbeddedNet("mouth_net");
    return model;
}

}  // namespace

bool hasMouthNet() { return mouthNet() != nullptr; }

std::array<float, kMouthNetShapeCount> mouthNetShape(const Landmarks& points) {
    std::array<float, kMouthNetShapeCount> shape{};
    const auto outline = mouthShape(points);
    const auto gaps = innerLipGaps(points);
    std::copy(outline.begin(), outline.end(), shape.begin());
    std::copy(gaps.begin(), gaps.end(), shape.begin() + kMouthShapeCount);
    return shape;
}

float mouthNetScore(const cv::Mat& cut, const std::array<float, kMouthNetShapeCount>& shape) {
    EmbeddedNet* model = mouthNet();
    CV_Assert(model && cut.type() == CV_8UC1 && cut.size() == kInnerMouthCutSize);
    const cv::Mat numbers(1, kMouthNetShapeCount, CV_32F, const_cast<float*>(shape.data()));
    const cv::Mat out = model->run({{"cut", standardisedBlob({cut})}, {"shape", numbers}});
    CV_Assert(out.total() == 1);
    // A logistic sigmoid: an output of 0 gives 0.5, and large positive outputs approach 1.
    return float(1.0 / (1.0 + std::exp(-double(out.at<float>(0)))));
}

float mouthOpenScore(const cv::Mat& bgr, const Landmarks& points) {
    return mouthNetScore(innerMouthCut(bgr, points), mouthNetShape(points));
}

}  // namespace vela
