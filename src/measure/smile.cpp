#include "measure/smile.h"

#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "measure/eye_frame.h"
#include "models/embedded.h"
#include "models/model_store.h"

namespace vela {

namespace {

const cv::HOGDescriptor& mouthHog() {
    static const cv::HOGDescriptor hog(kMouthCutSize, cv::Size(16, 16), cv::Size(8, 8), cv::Size(8, 8), 9);
    return hog;
}

// The logistic model: P(smile) = 1 / (1 + exp(-(features . weights + intercept))).
struct SmileModel {
    cv::Mat weights;  // features x 1, CV_32F
    float intercept = 0;
};

const SmileModel* smileModel() {
    static const SmileModel* model = []() -> const SmileModel* {
        if (!hasEmbeddedModel("smile")) return nullptr;
        cv::FileStorage fs = openModelText(embeddedModel("smile"));
        auto* loaded = new SmileModel();  // lives for the process
        fs["weights"] >> loaded->weights;
        fs["intercept"] >> loaded->intercept;
        const size_t hogCount = mouthHog().getDescriptorSize();
        if (loaded->weights.total() != hogCount && loaded->weights.total() != hogCount + kMouthShapeCount) {
            delete loaded;
            return nullptr;
        }
        loaded->weights.convertTo(loaded->weights, CV_32F);
        loaded->weights = loaded->weights.reshape(1, int(loaded->weights.total()));
        return loaded;
    }();
    return model;
}

}  // namespace

const cv::Rect2f& mouthRegion() {
    static const cv::Rect2f region(-0.8f, 0.6f, 1.6f, 0.8f);
    return region;
}

std::vector<float> smileFeatures(const cv::Mat& bgr, cv::Point2f eyeLeft, cv::Point2f eyeRight) {
    CV_Assert(bgr.type() == CV_8UC3);
    cv::Mat grey;
    cv::cvtColor(cutEyeFrame(bgr, eyeLeft, eyeRight, mouthRegion(), kMouthCutSize), grey, cv::COLOR_BGR2GRAY);
    std::vector<float> features;
    mouthHog().compute(grey, features);
    return features;
}

std::array<float, kMouthShapeCount> mouthShape(const Landmarks& p) {
    const auto eyes = eyeCentres(p);
    const cv::Point2f along = eyes[1] - eyes[0];
    const float d2 = along.dot(along);
    std::array<float, kMouthShapeCount> shape{};
    if (!(d2 > 0)) return shape;
    const cv::Point2f middle = (eyes[0] + eyes[1]) * 0.5f, down(-along.y, along.x);
    const auto across = [&](cv::Point2f q) { return (q - p[48]).dot(along) / d2; };
    const auto height = [&](cv::Point2f q) { return (q - middle).dot(down) / d2; };
    const float corners = (height(p[48]) + height(p[54])) / 2;
    const float centre = (height(p[51]) + height(p[57]) + height(p[62]) + height(p[66])) / 4;
    shape[0] = across(p[54]);
    shape[1] = corners;
    shape[2] = centre;
    shape[3] = centre - corners;
    shape[4] = height(p[57]) - height(p[51]);
    return shape;
}

bool hasSmileModel() { return smileModel() != nullptr; }

bool smileModelReadsShape() {
    return smileModel() && smileModel()->weights.total() != mouthHog().getDescriptorSize();
}

float smileScore(const std::vector<float>& features) {
    const SmileModel* model = smileModel();
    CV_Assert(model && features.size() == model->weights.total());
    const double z = cv::Mat(features).dot(model->weights) + model->intercept;
    return float(1.0 / (1.0 + std::exp(-z)));
}

}  // namespace vela
