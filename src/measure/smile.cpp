/*
 * Loads the smile model once per process and scores feature vectors with it; smileScore asserts
 * the model exists, so callers check hasSmileModel first.
 */
#include "measure/smile.h"

#include "measure/mouth_features.h"
#include "models/logistic_model.h"

namespace vela {

namespace {

const LogisticModel* smileModel() {
    static const std::unique_ptr<LogisticModel> model =
        loadLogisticModel("smile", {mouthCutHogCount(), mouthCutHogCount() + kMouthShapeCount});
    return model.get();
}

}  // namespace

bool hasSmileModel() { return smileModel() != nullptr; }

// Any feature count beyond the gradients alone means the shape values follow them.
bool smileModelReadsShape() { return smileModel() && smileModel()->featureCount() != mouthCutHogCount(); }

float smileScore(const std::vector<float>& features) {
    const LogisticModel* model = smileModel();
    CV_Assert(model);
    return model->probability(features);
}

}  // namespace vela
