// Small fully connected feed-forward networks stored in the my_nn format, and the two
// stand-alone layers used to project and normalise recognition features.
#pragma once
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vela {

enum NNActivation { NN_IDENTITY = 0, NN_SIGMOID = 1, NN_SIGMOID_SYM = 2, NN_TANH = 3, NN_RELU = 4, NN_RELU2 = 5 };

class NN_Main {
public:
    // Loads a network from a complete storage text whose first top-level element is my_nn.
    // raises: "fs.isOpened()" and the load assertions.
    void loadcv(const std::string& text);
    // Reads a my_nn node. raises the assertion errors of a malformed text.
    void load(const cv::FileNode& root);
    // Builds an empty (zero) network of the given shape; activations SIGMOID_SYM.
    void create(const cv::Mat& layerSizes, int flags);
    // data: float, one sample per row; result: rows x output neurons; buffer: caller's scratch.
    // May run on several threads at once with their own result and buffer.
    void predict(const cv::Mat& data, cv::Mat& result, std::vector<float>& buffer) const;
    // Convenience: the single output of a one-row input.
    float predictOne(const cv::Mat& row) const;

    bool empty() const { return m_layer_sizes.empty(); }
    const std::vector<int>& layerSizes() const { return m_layer_sizes; }

    int m_hidden_act = NN_SIGMOID_SYM;
    int m_output_act = NN_SIGMOID_SYM;
    std::vector<int> m_layer_sizes;
    int m_creationFlags = 0;
    std::vector<cv::Mat> m_WB;
    std::vector<cv::Mat> m_weights;
    std::vector<cv::Mat> m_bias;
    std::vector<float> m_storage;
};

namespace NN_Utils {
// One neuron: f(sum_i input[i] * weights[i] + bias). Codes 1..5 only (else assertion "0").
float activity(const float* input, const float* weights, int n, float bias, int code);
// The dot product with the vector path when the processor has it.
float dot(const float* a, const float* b, int n);
// Scalar reference of dot (used by tests and benchmarks).
float dotScalar(const float* a, const float* b, int n);
}  // namespace NN_Utils

class CLayerP {
public:
    virtual void predict(const cv::Mat& input, cv::Mat& output) const = 0;
    virtual bool isNormalisation() const = 0;
};

class CFullyConnectedLayerP : public CLayerP {
public:
    CFullyConnectedLayerP() = default;
    CFullyConnectedLayerP(const cv::Mat& weights, const cv::Mat& bias) : m_weights(weights), m_bias(bias) {}
    void predict(const cv::Mat& input, cv::Mat& output) const override;
    bool isNormalisation() const override { return false; }
    cv::Mat m_weights;  // float, outputs x inputs
    cv::Mat m_bias;     // float, 1 x outputs
};

class CNormLayerP : public CLayerP {
public:
    void predict(const cv::Mat& input, cv::Mat& output) const override;
    bool isNormalisation() const override { return true; }
};

}  // namespace vela
