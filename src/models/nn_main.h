// Small fully connected feed-forward networks stored in the my_nn format, and the two
// stand-alone layers used to project and normalise recognition features.
//
// my_nn element (children in any order, others ignored):
//   layer_sizes                 int matrix, one row or one column, input layer first, >= 2 entries
//   creation_flags              int (a real is rounded, another type reads as INT_MAX, absent as 0)
//   output_activation_function  name; when not a string, activation_function is read instead
//   hidden_activation_function  name; same fallback
//   weights                     one flat sequence per weight layer k with size(k+1) * (size(k) + 1)
//                               values: W_k in column-major order, the last column the biases
#pragma once
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vela {

// The index in this list is the code kept in the object and the name's position in kNNActivationNames.
enum NNActivation { NN_IDENTITY = 0, NN_SIGMOID = 1, NN_SIGMOID_SYM = 2, NN_TANH = 3, NN_RELU = 4, NN_RELU2 = 5 };

// The names the storage uses, indexed by code.
extern const char* const kNNActivationNames[6];

class NN_Main {
public:
    NN_Main() = default;
    // Copies rebuild the weight views over their own storage (the views never point into
    // another network's storage).
    NN_Main(const NN_Main& other);
    NN_Main& operator=(const NN_Main& other);
    NN_Main(NN_Main&& other) noexcept;
    NN_Main& operator=(NN_Main&& other) noexcept;

    // Loads a network from a complete storage text whose first top-level element is my_nn.
    // raises: "fs.isOpened()" (NN_Main::loadcv), the storage's parse errors, and the load assertions.
    void loadcv(const std::string& text);
    // The same from a text in memory (pointer and length; embedded texts are read in place).
    void loadcv(const char* text, size_t length);
    // Reads a my_nn node.
    // raises (NN_Main::load): "!root.empty()", "!auxNode.empty()", "auxNode.isString()",
    //   "m_output_act >= 0", "m_hidden_act >= 0", "auxNode.isSeq() && auxNode.size() == m_WB.size()",
    //   "nodeWeights.isSeq() && nodeWeights.size() == m_WB[layer].total()", and create's assertions.
    //   On failure the network is left partly filled.
    void load(const cv::FileNode& root);
    // Builds a zero network of the given shape; both activations SIGMOID_SYM.
    // requires: layerSizes one row or one column of at least two positive integers, each at most
    //   2^20, the weights at most 2^26 floats.
    // raises (NN_Main::create): "layerSizes.cols == 1 || layerSizes.rows == 1",
    //   "layerSizes.total() >= 2", "m_layer_sizes[i] > 0", and for a damaged text
    //   "m_layer_sizes[i] <= kMaxLayerSize" (2^20) or "weights <= kMaxNetworkWeights" (2^26 stored floats).
    void create(const cv::Mat& layerSizes, int flags);
    // data: CV_32FC1, one sample per row, as many columns as input neurons.
    // result: rows x output neurons, float; reallocated unless it already is exactly that.
    // buffer: the caller's scratch, grown when too small; keep it between calls.
    // raises (NN_Main::predict): "!m_layer_sizes.empty()", "data.type() == CV_32FC1",
    //   "data.cols == m_layer_sizes.front()"; an IDENTITY code raises "0" (NN_Utils::activity).
    // threads: any number may predict with one network at once, each with its own result and buffer.
    void predict(const cv::Mat& data, cv::Mat& result, std::vector<float>& buffer) const;
    // The first output of a one-row input (convenience over predict).
    float predictOne(const cv::Mat& row) const;

    bool empty() const { return m_layer_sizes.empty(); }
    const std::vector<int>& layerSizes() const { return m_layer_sizes; }

    int m_hidden_act = NN_SIGMOID_SYM;
    int m_output_act = NN_SIGMOID_SYM;
    std::vector<int> m_layer_sizes;
    int m_creationFlags = 0;
    // Per weight layer k: W_k (size(k+1) x (size(k) + 1)); rows 32-byte aligned, row step a
    // multiple of eight floats (a one-row matrix is continuous); views into m_storage.
    std::vector<cv::Mat> m_WB;
    std::vector<cv::Mat> m_weights;  // W_k without its bias column
    std::vector<cv::Mat> m_bias;     // the bias column of W_k (size(k+1) x 1)
    // All W_k in one zero-filled block of 7 + sum_k rowStep(k) * size(k+1) floats.
    std::vector<float> m_storage;

private:
    void bindViews();
    void copyFrom(const NN_Main& other);
};

namespace NN_Utils {
// Floats per stored weight row of a layer with n inputs: (n + 8) rounded down to a multiple of
// eight, so a row holds its n weights and the bias and the next row starts 32-byte aligned.
int rowStep(int n);
// The first 32-byte-aligned element of a float block (at most 7 elements in).
float* alignPtr32(float* p);
// One neuron: f(sum_i input[i] * weights[i] + bias), f of the code's activation, in single
// precision. Codes 1..5 only; any other raises the assertion "0" (NN_Utils::activity).
float activity(const float* input, const float* weights, int n, float bias, int code);
// The activation of code `code` at s (same codes and assertion as activity).
float activation(float s, int code);
// sum_i a[i] * b[i]: eight-lane (AVX) vector path when the processor has it and it is enabled,
// else dotScalar. Any alignment; the two may differ from each other only by rounding.
float dot(const float* a, const float* b, int n);
// Plain left-to-right single-precision sum.
float dotScalar(const float* a, const float* b, int n);
// True when the processor has the eight-lane path.
bool vectorPathAvailable();
// Enables or disables the vector path for the whole process (benchmarks and tests compare the
// two paths); it stays off on a processor without it. Returns the previous setting.
bool setVectorPath(bool enabled);
// A float matrix rows x cols whose rows start 32-byte aligned and are padded to a multiple of
// eight floats (padding zero), as the weight rows of CFullyConnectedLayerP want them.
cv::Mat paddedMatrix(int rows, int cols);
}  // namespace NN_Utils

// A layer of the recognition projection. No virtual destructor: layers are held by their
// concrete type, never deleted through the base.
class CLayerP {
public:
    virtual void predict(const cv::Mat& input, cv::Mat& output) const = 0;
    virtual bool isNormalisation() const = 0;

protected:
    ~CLayerP() = default;
};

class CFullyConnectedLayerP : public CLayerP {
public:
    CFullyConnectedLayerP() = default;
    CFullyConnectedLayerP(const cv::Mat& weights, const cv::Mat& bias) : m_weights(weights), m_bias(bias) {}
    // input: float, 2-D (rows x inputs) or 4-D continuous (viewed as size[0] x size[1]*size[2]*size[3]).
    // ensures: output (rows x outputs, float) = input * weights^T + bias per row; no activation.
    //   output may be the input matrix.
    // raises (CFullyConnectedLayerP::predict): "datain.isContinuous()", "_datain.cols == _weights.cols",
    //   "_datain.type() == CV_32FC1", "_weights.type() == CV_32FC1",
    //   "_bias.total() == (size_t)_weights.rows".
    void predict(const cv::Mat& input, cv::Mat& output) const override;
    bool isNormalisation() const override { return false; }
    cv::Mat m_weights;  // float, outputs x inputs (rows best 32-byte aligned: NN_Utils::paddedMatrix)
    cv::Mat m_bias;     // float, 1 x outputs
};

class CNormLayerP : public CLayerP {
public:
    // input: 2-D float. ensures: output (input's size, float) = each row times 1 / its Euclidean
    // norm (single precision); a row of norm exactly 0 becomes zeros. output may be the input.
    // raises (CNormLayerP::predict): "input.type() == CV_32FC1 && input.dims <= 2".
    void predict(const cv::Mat& input, cv::Mat& output) const override;
    bool isNormalisation() const override { return true; }
};

}  // namespace vela
