#include "measure/smile_net.h"

#include <cmath>
#include <mutex>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "measure/eye_frame.h"
#include "models/embedded.h"

namespace vela {
namespace {

// The network, read from the embedded bytes once per process; one pass at a time (a dnn::Net
// keeps its buffers between passes).
struct SmileNet {
    cv::dnn::Net net;
    std::mutex lock;
};

SmileNet* smileNet() {
    static SmileNet* model = []() -> SmileNet* {
        if (!hasEmbeddedModel("smile_net")) return nullptr;
        const EmbeddedModel& bytes = embeddedModel("smile_net");
        auto* loaded = new SmileNet();  // lives for the process
        loaded->net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes.data), bytes.size);
        loaded->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        loaded->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return loaded;
    }();
    return model;
}

}  // namespace

const cv::Rect2f& smileNetRegion() {
    static const cv::Rect2f region(-1.0f, 0.2f, 2.0f, 1.5f);
    return region;
}

cv::Mat smileNetCut(const cv::Mat& bgr, cv::Point2f eyeLeft, cv::Point2f eyeRight) {
    CV_Assert(bgr.type() == CV_8UC3);
    cv::Mat grey;
    cv::cvtColor(cutEyeFrame(bgr, eyeLeft, eyeRight, smileNetRegion(), kSmileNetCutSize), grey, cv::COLOR_BGR2GRAY);
    return grey;
}

bool hasSmileNet() { return smileNet() != nullptr; }

float smileNetScore(const cv::Mat& cut) {
    SmileNet* model = smileNet();
    CV_Assert(model && cut.type() == CV_8UC1 && cut.size() == kSmileNetCutSize);
    // Standardised like the training crops: minus the cut's mean, over its deviation plus one,
    // so that the light's gain and offset do not count.
    cv::Mat input;
    cut.convertTo(input, CV_32F);
    cv::Scalar mean, deviation;
    cv::meanStdDev(input, mean, deviation);
    input = (input - mean[0]) / (deviation[0] + 1.0);
    const cv::Mat blob = cv::dnn::blobFromImage(input);
    cv::Mat out;
    {
        std::lock_guard<std::mutex> hold(model->lock);
        model->net.setInput(blob);
        model->net.forward().copyTo(out);
    }
    CV_Assert(out.total() == 1);
    const double logit = out.at<float>(0);
    return float(1.0 / (1.0 + std::exp(-logit)));
}

}  // namespace vela
