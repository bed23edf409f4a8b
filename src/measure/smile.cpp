#include "measure/smile.h"

#include "measure/mouth_features.h"
#include "models/logistic_model.h"

namespace vela {

namespace {

// The HOG's size, read from a cut of a plain image.
size_t hogCount() {
    static const size_t count = mouthCutHog(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(128)), {2, 2}, {6, 2}).size();
    return count;
}

const LogisticModel* smileModel() {
    static const std::unique_ptr<LogisticModel> model = loadLogisticModel("smile", {hogCount(), hogCount() + kMouthShapeCount});
    return model.get();
}

}  // namespace

bool hasSmileModel() { return smileModel() != nullptr; }

bool smileModelReadsShape() { return smileModel() && smileModel()->featureCount() != hogCount(); }

float smileScore(const std::vector<float>& features) {
    const LogisticModel* model = smileModel();
    CV_Assert(model);
    return model->probability(features);
}

}  // namespace vela
