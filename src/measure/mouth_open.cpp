#include "measure/mouth_open.h"

#include <cmath>

#include "models/embedded_net.h"
#include "models/logistic_model.h"

namespace vela {

namespace {

const LogisticModel* mouthOpenModel() {
    static const std::unique_ptr<LogisticModel> model =
        loadLogisticModel("mouth_open", {mouthCutHogCount() + kMouthShapeCount + innerMouthFeatureCount()});
    return model.get();
}

EmbeddedNet* mouthNet() {
    static EmbeddedNet* model = readEmbeddedNet("mouth_net");
    return model;
}

}  // namespace

bool hasMouthNet() { return mouthNet() != nullptr; }

bool hasMouthOpenModel() { return hasMouthNet() || mouthOpenModel() != nullptr; }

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
    return float(1.0 / (1.0 + std::exp(-double(out.at<float>(0)))));
}

std::vector<float> mouthOpenFeatures(const cv::Mat& bgr, const Landmarks& points) {
    const auto eyes = eyeCentres(points);
    std::vector<float> features = mouthCutHog(bgr, eyes[0], eyes[1]);
    const auto shape = mouthShape(points);
    features.insert(features.end(), shape.begin(), shape.end());
    const std::vector<float> inner = innerMouthFeatures(bgr, points);
    features.insert(features.end(), inner.begin(), inner.end());
    return features;
}

float mouthOpenScore(const cv::Mat& bgr, const Landmarks& points) {
    if (hasMouthNet()) return mouthNetScore(innerMouthCut(bgr, points), mouthNetShape(points));
    const LogisticModel* model = mouthOpenModel();
    CV_Assert(model);
    return model->probability(mouthOpenFeatures(bgr, points));
}

}  // namespace vela
