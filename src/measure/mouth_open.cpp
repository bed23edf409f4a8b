#include "measure/mouth_open.h"

#include "measure/mouth_features.h"
#include "models/logistic_model.h"

namespace vela {

namespace {

const LogisticModel* mouthOpenModel() {
    static const std::unique_ptr<LogisticModel> model =
        loadLogisticModel("mouth_open", {mouthCutHogCount() + kMouthShapeCount + innerMouthFeatureCount()});
    return model.get();
}

}  // namespace

bool hasMouthOpenModel() { return mouthOpenModel() != nullptr; }

std::vector<float> mouthOpenFeatures(const cv::Mat& bgr, const Landmarks& points) {
    const auto eyes = eyeCentres(points);
    std::vector<float> features = mouthCutHog(bgr, eyes[0], eyes[1]);
    const auto shape = mouthShape(points);
    features.insert(features.end(), shape.begin(), shape.end());
    const std::vector<float> inner = innerMouthFeatures(bgr, points);
    features.insert(features.end(), inner.begin(), inner.end());
    return features;
}

float mouthOpenScore(const std::vector<float>& features) {
    const LogisticModel* model = mouthOpenModel();
    CV_Assert(model);
    return model->probability(features);
}

}  // namespace vela
