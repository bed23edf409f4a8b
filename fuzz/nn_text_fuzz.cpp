// my_nn texts through the network loader. Malformed texts must end in a cv::Exception (the
// loader's assertions or the storage's parse errors); crashes, leaks and undefined behaviour
// are findings. A network that loads is run once on a zero sample.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "models/nn_main.h"

namespace {
// Larger networks are loaded but not run: prediction cost grows with the weight count.
constexpr size_t kMaxPredictedWeights = size_t(1) << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vela::NN_Main network;
    try {
        network.loadcv(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const cv::Exception&) {
        return 0;
    }
    VELA_FUZZ_CHECK(network.layerSizes().size() >= 2);
    VELA_FUZZ_CHECK(network.m_WB.size() + 1 == network.layerSizes().size());
    if (network.m_storage.size() > kMaxPredictedWeights) return 0;
    const cv::Mat sample = cv::Mat::zeros(2, network.layerSizes().front(), CV_32F);
    cv::Mat result;
    std::vector<float> buffer;
    try {
        network.predict(sample, result, buffer);
    } catch (const cv::Exception&) {
        // An IDENTITY activation is accepted by the loader and refused by prediction.
        return 0;
    }
    VELA_FUZZ_CHECK(result.rows == 2 && result.cols == network.layerSizes().back());
    // A copy lays its weights out anew and must predict the same.
    const vela::NN_Main copy = network;
    cv::Mat copied;
    copy.predict(sample, copied, buffer);
    if (cv::checkRange(result)) VELA_FUZZ_CHECK(cv::norm(result, copied, cv::NORM_INF) == 0);
    return 0;
}
