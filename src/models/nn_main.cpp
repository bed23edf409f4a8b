#include "models/nn_main.h"

#include <immintrin.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/errors.h"
#include "models/model_store.h"

namespace vela {

const char* const kNNActivationNames[6] = {"IDENTITY", "SIGMOID", "SIGMOID_SYM", "TANH", "RELU", "RELU2"};

namespace {


// Pre-activation sums are clamped here before the exponential of the two sigmoids.
const float kSigmoidClamp = 15.f;
// A network text is compiled in, but a damaged one must not make the library allocate
// gigabytes (or overflow the row arithmetic): the embedded networks have at most a few
// thousand neurons per layer and a few hundred thousand weights.
const int kMaxLayerSize = 1 << 20;
const size_t kMaxNetworkWeights = size_t(1) << 26;

// Above this sum RELU2 (softplus) returns the sum itself: ln(e^s + 1) equals s in single precision.
const float kRelu2Linear = 20.f;

// The eight-lane path. Only this function is compiled for AVX; it runs only after the
// run-time check below.
__attribute__((target("avx"))) float dotAvx(const float* a, const float* b, int n) {
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
        acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8)));
    }
    if (i + 8 <= n) {
        acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
        i += 8;
    }
    acc0 = _mm256_add_ps(acc0, acc1);
    __m128 half = _mm_add_ps(_mm256_castps256_ps128(acc0), _mm256_extractf128_ps(acc0, 1));
    half = _mm_add_ps(half, _mm_movehl_ps(half, half));
    half = _mm_add_ss(half, _mm_shuffle_ps(half, half, 1));
    float sum = _mm_cvtss_f32(half);
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

bool cpuHasAvx() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

std::atomic<bool>& vectorPathEnabled() {
    static std::atomic<bool> enabled(cpuHasAvx());
    return enabled;
}

// A weight value of the storage: an integer as it is, a real in single precision, a missing
// value 0, anything else 1e30.
float readWeight(const cv::FileNode& node) {
    if (node.isInt()) return static_cast<float>(static_cast<int>(node));
    if (node.isReal()) return static_cast<float>(static_cast<double>(node));
    if (node.empty()) return 0.f;
    return 1e30f;
}

int readCreationFlags(const cv::FileNode& node) {
    if (node.isInt()) return static_cast<int>(node);
    if (node.isReal()) return cvRound(static_cast<double>(node));
    if (node.empty()) return 0;
    return INT_MAX;
}

// The activation code of a name, or -1 for a name outside the table (whole-string comparison).
int activationCode(const std::string& name) {
    for (int code = 0; code < 6; ++code)
        if (name == kNNActivationNames[code]) return code;
    return -1;
}

// The activation child, falling back to activation_function when it is not a string.
cv::FileNode activationNode(const cv::FileNode& root, const char* name) {
    cv::FileNode node = root[name];
    if (!node.isString()) node = root["activation_function"];
    return node;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// NN_Utils

namespace NN_Utils {

int rowStep(int n) { return (n + 8) & ~7; }

float* alignPtr32(float* p) { return cv::alignPtr(p, 32); }

float dotScalar(const float* a, const float* b, int n) {
    float sum = 0.f;
    for (int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

float dot(const float* a, const float* b, int n) {
    if (vectorPathEnabled().load(std::memory_order_relaxed)) return dotAvx(a, b, n);
    return dotScalar(a, b, n);
}

bool vectorPathAvailable() {
    static const bool available = cpuHasAvx();
    return available;
}

bool setVectorPath(bool enabled) {
    return vectorPathEnabled().exchange(enabled && vectorPathAvailable());
}

float activation(float s, int code) {
    switch (code) {
        case NN_SIGMOID:
            s = std::min(std::max(s, -kSigmoidClamp), kSigmoidClamp);
            return 1.f / (1.f + expf(-s));
        case NN_SIGMOID_SYM: {
            s = std::min(std::max(s, -kSigmoidClamp), kSigmoidClamp);
            const float a = expf(-s);
            return (1.f - a) / (1.f + a);
        }
        case NN_TANH:
            return tanhf(s);
        case NN_RELU:
            return s > 0.f ? s : 0.f;
        case NN_RELU2:
            return s > kRelu2Linear ? s : logf(expf(s) + 1.f);
        default:
            VL_ASSERT(0);
    }
    return 0.f;
}

float activity(const float* input, const float* weights, int n, float bias, int code) {
    return activation(dot(input, weights, n) + bias, code);
}

cv::Mat paddedMatrix(int rows, int cols) {
    // cv::Mat allocations are at least 32-byte aligned; the padding keeps every row so.
    cv::Mat block = cv::Mat::zeros(rows, (cols + 7) & ~7, CV_32F);
    CV_DbgAssert(reinterpret_cast<uintptr_t>(block.data) % 32 == 0);
    return block.colRange(0, cols);
}

}  // namespace NN_Utils

// ---------------------------------------------------------------------------------------------
// NN_Main

NN_Main::NN_Main(const NN_Main& other) { copyFrom(other); }

NN_Main& NN_Main::operator=(const NN_Main& other) {
    if (this != &other) copyFrom(other);
    return *this;
}

NN_Main::NN_Main(NN_Main&& other) noexcept { *this = std::move(other); }

NN_Main& NN_Main::operator=(NN_Main&& other) noexcept {
    if (this == &other) return *this;
    // A moved vector keeps its block, so the views stay valid where they are.
    m_hidden_act = other.m_hidden_act;
    m_output_act = other.m_output_act;
    m_creationFlags = other.m_creationFlags;
    m_layer_sizes = std::move(other.m_layer_sizes);
    m_storage = std::move(other.m_storage);
    m_WB = std::move(other.m_WB);
    m_weights = std::move(other.m_weights);
    m_bias = std::move(other.m_bias);
    other.m_layer_sizes.clear();
    other.m_storage.clear();
    other.m_WB.clear();
    other.m_weights.clear();
    other.m_bias.clear();
    return *this;
}

void NN_Main::copyFrom(const NN_Main& other) {
    m_hidden_act = other.m_hidden_act;
    m_output_act = other.m_output_act;
    m_creationFlags = other.m_creationFlags;
    m_layer_sizes = other.m_layer_sizes;
    // The copy's block may sit at another alignment offset: lay it out anew, copy the matrices.
    m_storage.clear();
    bindViews();
    for (size_t k = 0; k < m_WB.size(); ++k) other.m_WB[k].copyTo(m_WB[k]);
}

void NN_Main::bindViews() {
    m_WB.clear();
    m_weights.clear();
    m_bias.clear();
    if (m_layer_sizes.empty()) return;
    size_t total = 7;
    for (size_t k = 0; k + 1 < m_layer_sizes.size(); ++k)
        total += static_cast<size_t>(NN_Utils::rowStep(m_layer_sizes[k])) * m_layer_sizes[k + 1];
    if (m_storage.size() != total) m_storage.assign(total, 0.f);
    float* block = NN_Utils::alignPtr32(m_storage.data());
    for (size_t k = 0; k + 1 < m_layer_sizes.size(); ++k) {
        const int inputs = m_layer_sizes[k];
        const int rows = m_layer_sizes[k + 1];
        const int step = NN_Utils::rowStep(inputs);
        // cv::Mat makes a one-row matrix continuous whatever step it is given.
        cv::Mat wb(rows, inputs + 1, CV_32F, block, static_cast<size_t>(step) * sizeof(float));
        m_WB.push_back(wb);
        m_weights.push_back(wb.colRange(0, inputs));
        m_bias.push_back(wb.col(inputs));
        block += static_cast<size_t>(step) * rows;
    }
}

void NN_Main::create(const cv::Mat& layerSizes, int flags) {
    VL_ASSERT(layerSizes.cols == 1 || layerSizes.rows == 1);
    VL_ASSERT(layerSizes.total() >= 2);
    cv::Mat sizes;
    layerSizes.convertTo(sizes, CV_32S);
    sizes = sizes.reshape(1, 1);
    std::vector<int> layers(sizes.begin<int>(), sizes.end<int>());
    size_t weights = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        VL_ASSERT_TEXT(layers[i] > 0, "m_layer_sizes[i] > 0");
        VL_ASSERT_TEXT(layers[i] <= kMaxLayerSize, "m_layer_sizes[i] <= kMaxLayerSize");
        if (i > 0) weights += size_t(NN_Utils::rowStep(layers[i - 1])) * size_t(layers[i]);
    }
    VL_ASSERT_TEXT(weights <= kMaxNetworkWeights, "weights <= kMaxNetworkWeights");
    m_layer_sizes = layers;
    m_creationFlags = flags;
    m_hidden_act = NN_SIGMOID_SYM;
    m_output_act = NN_SIGMOID_SYM;
    m_storage.clear();
    bindViews();
}

void NN_Main::loadcv(const std::string& text) { loadcv(text.data(), text.size()); }

void NN_Main::loadcv(const char* text, size_t length) {
    const cv::FileStorage fs = openModelText(text, length);
    VL_ASSERT(fs.isOpened());
    load(firstTopLevelNode(fs));
}

void NN_Main::load(const cv::FileNode& root) {
    VL_ASSERT(!root.empty());
    cv::FileNode auxNode = root["layer_sizes"];
    VL_ASSERT(!auxNode.empty());
    cv::Mat layerSizes;
    cv::read(auxNode, layerSizes);
    create(layerSizes, readCreationFlags(root["creation_flags"]));

    auxNode = activationNode(root, "output_activation_function");
    VL_ASSERT(auxNode.isString());
    m_output_act = activationCode(static_cast<std::string>(auxNode));
    VL_ASSERT(m_output_act >= 0);

    auxNode = activationNode(root, "hidden_activation_function");
    VL_ASSERT(auxNode.isString());
    m_hidden_act = activationCode(static_cast<std::string>(auxNode));
    VL_ASSERT(m_hidden_act >= 0);

    auxNode = root["weights"];
    VL_ASSERT(auxNode.isSeq() && auxNode.size() == m_WB.size());
    for (size_t layer = 0; layer < m_WB.size(); ++layer) {
        cv::FileNode nodeWeights = auxNode[static_cast<int>(layer)];
        VL_ASSERT(nodeWeights.isSeq() && nodeWeights.size() == m_WB[layer].total());
        // Column-major: the first `rows` values are the weights of input 0, the last `rows` the biases.
        cv::Mat& w = m_WB[layer];
        int index = 0;
        for (cv::FileNodeIterator it = nodeWeights.begin(); it != nodeWeights.end(); ++it, ++index)
            w.at<float>(index % w.rows, index / w.rows) = readWeight(*it);
    }
    bindViews();
}

void NN_Main::predict(const cv::Mat& data, cv::Mat& result, std::vector<float>& buffer) const {
    VL_ASSERT(!m_layer_sizes.empty());
    VL_ASSERT(data.type() == CV_32FC1);
    VL_ASSERT(data.cols == m_layer_sizes.front());
    const int layers = static_cast<int>(m_layer_sizes.size());
    const int outputs = m_layer_sizes.back();
    result.create(data.rows, outputs, CV_32F);

    // Hidden outputs are written one layer after the other, each starting at a multiple of
    // eight floats so that it is 32-byte aligned as the next layer's input.
    size_t needed = 7;
    for (int h = 1; h + 1 < layers; ++h) needed += (m_layer_sizes[h] + 7) & ~7;
    if (buffer.size() < needed) buffer.resize(needed);
    float* scratch = NN_Utils::alignPtr32(buffer.data());

    const cv::Mat& outWeights = m_weights.back();
    const cv::Mat& outBias = m_bias.back();
    for (int r = 0; r < data.rows; ++r) {
        const float* input = data.ptr<float>(r);
        float* out = scratch;
        for (int h = 1; h + 1 < layers; ++h) {
            const cv::Mat& weights = m_weights[h - 1];
            const cv::Mat& bias = m_bias[h - 1];
            for (int j = 0; j < m_layer_sizes[h]; ++j)
                out[j] = NN_Utils::activity(input, weights.ptr<float>(j), m_layer_sizes[h - 1], bias.at<float>(j),
                                            m_hidden_act);
            input = out;
            out += (m_layer_sizes[h] + 7) & ~7;
        }
        float* row = result.ptr<float>(r);
        for (int j = 0; j < outputs; ++j)
            row[j] = NN_Utils::activity(input, outWeights.ptr<float>(j), m_layer_sizes[layers - 2],
                                        outBias.at<float>(j), m_output_act);
    }
}

float NN_Main::predictOne(const cv::Mat& row) const {
    cv::Mat result;
    std::vector<float> buffer;
    predict(row, result, buffer);
    return result.at<float>(0, 0);
}

// ---------------------------------------------------------------------------------------------
// Layers

void CFullyConnectedLayerP::predict(const cv::Mat& input, cv::Mat& output) const {
    cv::Mat _datain = input;
    if (input.dims == 4) {
        const cv::Mat& datain = input;
        VL_ASSERT(datain.isContinuous());
        _datain = cv::Mat(datain.size[0], datain.size[1] * datain.size[2] * datain.size[3], datain.type(),
                          datain.data);
    }
    const cv::Mat& _weights = m_weights;
    const cv::Mat& _bias = m_bias;
    VL_ASSERT(_datain.type() == CV_32FC1);
    VL_ASSERT(_weights.type() == CV_32FC1);
    VL_ASSERT(_datain.cols == _weights.cols);
    VL_ASSERT(_bias.total() == (size_t)_weights.rows);
    VL_ASSERT(_bias.type() == CV_32FC1 && _bias.isContinuous());

    // Writing into the input while reading it would corrupt later rows: use a fresh matrix then.
    const bool aliased = output.data != nullptr && output.datastart == _datain.datastart;
    cv::Mat out = aliased ? cv::Mat() : output;
    out.create(_datain.rows, _weights.rows, CV_32F);
    const float* bias = _bias.ptr<float>();
    for (int i = 0; i < _datain.rows; ++i) {
        const float* in = _datain.ptr<float>(i);
        float* o = out.ptr<float>(i);
        for (int j = 0; j < _weights.rows; ++j) o[j] = NN_Utils::dot(in, _weights.ptr<float>(j), _datain.cols);
        for (int j = 0; j < _weights.rows; ++j) o[j] += bias[j];
    }
    output = out;
}

void CNormLayerP::predict(const cv::Mat& input, cv::Mat& output) const {
    VL_ASSERT(input.type() == CV_32FC1 && input.dims <= 2);
    const cv::Mat in = input;  // keeps the input alive if output is reallocated
    output.create(in.rows, in.cols, CV_32F);
    for (int i = 0; i < in.rows; ++i) {
        const float* src = in.ptr<float>(i);
        float* dst = output.ptr<float>(i);
        const float norm = std::sqrt(NN_Utils::dot(src, src, in.cols));
        const float scale = norm == 0.f ? 0.f : 1.f / norm;
        for (int j = 0; j < in.cols; ++j) dst[j] = src[j] * scale;
    }
}

}  // namespace vela
