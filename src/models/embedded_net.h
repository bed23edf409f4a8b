// The small networks compiled into the library as ONNX bytes (landmarks, smile, mouth open): read
// by OpenCV's dnn once per process, run one pass at a time, fed standardised grey cuts.
#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace vela {

class EmbeddedNet {
public:
    // requires: ONNX bytes OpenCV's dnn reads. ensures: the network on OpenCV's own CPU backend.
    EmbeddedNet(const unsigned char* data, size_t size);

    // requires: a blob for each of the network's inputs, by input name (one unnamed blob for a
    // network with one input). ensures: the network's first output, a copy of its own. Safe to
    // call from several threads: the passes take turns (a dnn::Net keeps its buffers between
    // passes).
    cv::Mat run(const std::vector<std::pair<std::string, cv::Mat>>& inputs);
    cv::Mat run(const cv::Mat& blob) { return run({{"", blob}}); }

    // requires: as run, and the names of layers of the network (its output "points", a hidden
    // layer "onnx_node!/head/head.2/Relu"). ensures: those layers' outputs of the same single
    // pass, in the order named, copies of their own.
    std::vector<cv::Mat> runLayers(const std::vector<std::pair<std::string, cv::Mat>>& inputs,
                                   const std::vector<std::string>& layers);

    // ensures: whether the network has a layer of that name.
    bool hasLayer(const std::string& layer) const { return m_net.getLayerId(layer) >= 0; }

private:
    cv::dnn::Net m_net;
    std::mutex m_lock;
};

// ensures: the embedded network `name` read from its bytes, to be kept for the process (callers
// hold it in a function-local static); nullptr when the build embedded no such network.
EmbeddedNet* readEmbeddedNet(const std::string& name);

// requires: 8-bit one-channel cuts of one size. ensures: their N x 1 x H x W float blob, each cut
// minus its mean over its deviation plus one, so that the light's gain and offset do not count
// (the trainers' standardise).
cv::Mat standardisedBlob(const std::vector<cv::Mat>& cuts);

}  // namespace vela
