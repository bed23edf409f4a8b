/*
 * Loads and evaluates a logistic model. The constructor flattens the weights into a CV_32F column,
 * probability applies the sigmoid to features·weights plus the intercept, and the loader refuses
 * embedded texts whose weight count the caller does not expect.
 */
#include "models/logistic_model.h"

#include <algorithm>
#include <cmath>

#include "models/embedded.h"
#include "models/model_store.h"

namespace vela {

LogisticModel::LogisticModel(const cv::Mat& weights, float intercept) : intercept_(intercept) {
    weights.convertTo(weights_, CV_32F);
    // One column of total() rows, so a row or matrix of weights lines up with the N x 1 column
    // cv::Mat(features) gives.
    weights_ = weights_.reshape(1, int(weights_.total()));
}

float LogisticModel::probability(const std::vector<float>& features) const {
    CV_Assert(features.size() == featureCount());
    const double z = cv::Mat(features).dot(weights_) + intercept_;
    // For example, z = 0 gives 0.5, and a large negative z approaches 0.
    return float(1.0 / (1.0 + std::exp(-z)));
}

std::unique_ptr<LogisticModel> loadLogisticModel(const std::string& name, const std::vector<size_t>& featureCounts) {
    if (!hasEmbeddedModel(name)) return nullptr;
    cv::FileStorage fs = openModelText(embeddedModel(name));
    cv::Mat weights;
    float intercept = 0;
    fs["weights"] >> weights;
    fs["intercept"] >> intercept;
    // A missing "weights" node leaves an empty matrix with total 0, which is refused unless 0 is
    // listed.
    if (std::find(featureCounts.begin(), featureCounts.end(), weights.total()) == featureCounts.end()) return nullptr;
    return std::make_unique<LogisticModel>(weights, intercept);
}

}  // namespace vela
