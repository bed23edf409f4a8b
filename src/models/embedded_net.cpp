/*
 * Wraps an OpenCV dnn network read from embedded ONNX bytes, runs passes under the object's mutex
 * so one runs at a time, and builds input blobs from grey cuts standardised per cut.
 */
#include "models/embedded_net.h"

#include "models/embedded.h"

namespace vela {

EmbeddedNet::EmbeddedNet(const unsigned char* data, size_t size)
    : m_net(cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(data), size)) {
    m_net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    m_net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
}

cv::Mat EmbeddedNet::run(const std::vector<std::pair<std::string, cv::Mat>>& inputs) {
    cv::Mat out;
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& input : inputs) m_net.setInput(input.second, input.first);
    // Copied out while the lock is held, since the net keeps its buffers and the next pass reuses
    // them.
    m_net.forward().copyTo(out);
    return out;
}

std::vector<cv::Mat> EmbeddedNet::runLayers(const std::vector<std::pair<std::string, cv::Mat>>& inputs,
                                            const std::vector<std::string>& layers) {
    std::vector<cv::Mat> outs, copies;
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& input : inputs) m_net.setInput(input.second, input.first);
    m_net.forward(outs, layers);
    for (const cv::Mat& out : outs) copies.push_back(out.clone());
    return copies;
}

EmbeddedNet* readEmbeddedNet(const std::string& name) {
    // Checks first so a missing network gives nullptr instead of the error embeddedModel raises.
    if (!hasEmbeddedModel(name)) return nullptr;
    const EmbeddedModel& bytes = embeddedModel(name);
    return new EmbeddedNet(bytes.data, bytes.size);
}

cv::Mat standardisedBlob(const std::vector<cv::Mat>& cuts) {
    std::vector<cv::Mat> inputs;
    for (const cv::Mat& cut : cuts) {
        CV_Assert(cut.type() == CV_8UC1);
        cv::Mat input;
        cut.convertTo(input, CV_32F);
        cv::Scalar mean, deviation;
        cv::meanStdDev(input, mean, deviation);
        // The +1 keeps a flat cut (deviation 0) from dividing by zero: a cut of 100 everywhere
        // becomes all 0.
        inputs.push_back((input - mean[0]) / (deviation[0] + 1.0));
    }
    return cv::dnn::blobFromImages(inputs);
}

}  // namespace vela
