// A logistic model kept as a model text (the nodes "weights", one a feature, and "intercept"):
// P = 1 / (1 + exp(-(features . weights + intercept))).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vela {

class LogisticModel {
public:
    // requires: weights of any shape (read as one column). ensures: a model of weights.total() features.
    LogisticModel(const cv::Mat& weights, float intercept);

    size_t featureCount() const { return weights_.total(); }

    // requires: features.size() == featureCount(). ensures: the probability, 0 .. 1.
    float probability(const std::vector<float>& features) const;

private:
    cv::Mat weights_;  // featureCount x 1, CV_32F
    float intercept_ = 0;
};

// ensures: the embedded text `name` as a model, or nullptr when the build embedded no such text
// or its weight count is none of `featureCounts` (a model made for other features).
// raises: the text reader's errors for a malformed text.
std::unique_ptr<LogisticModel> loadLogisticModel(const std::string& name, const std::vector<size_t>& featureCounts);

}  // namespace vela
