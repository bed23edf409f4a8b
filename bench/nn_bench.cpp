// The network engine's two hot loops, each on the eight-lane path and on the scalar path:
// an eye-window network (885-5-1) on one window, and the 128 x 11564 recognition projection.
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "models/nn_main.h"

using namespace vela;

namespace {

// Argument 1: vector path, 0: scalar path. Restores the process's setting afterwards.
class PathScope {
public:
    // Switches the engine to the path chosen by the argument before anything else runs, and keeps
    // the setting that setVectorPath returns so the destructor can put it back.
    explicit PathScope(benchmark::State& state) : m_previous(NN_Utils::setVectorPath(state.range(0) != 0)) {
        // The path has already been switched here, so the destructor still restores it after a
        // skipped run.
        if (state.range(0) != 0 && !NN_Utils::vectorPathAvailable()) state.SkipWithError("no eight-lane path");
        state.SetLabel(state.range(0) != 0 ? "vector" : "scalar");
    }
    // Without this, a scalar run would leave every later benchmark in the process on the scalar
    // path.
    ~PathScope() { NN_Utils::setVectorPath(m_previous); }

private:
    bool m_previous;
};

void BM_PredictEyeWindowNetwork(benchmark::State& state) {
    PathScope path(state);
    NN_Main net;
    // One window of 885 inputs, five hidden units and one output.
    net.create((cv::Mat_<int>(1, 3) << 885, 5, 1), 0);
    net.m_hidden_act = NN_RELU2;
    net.m_output_act = NN_TANH;
    cv::RNG rng(1);
    // The fixed seed gives every run, on either path, the same weights and window.
    for (cv::Mat& w : net.m_WB) rng.fill(w, cv::RNG::UNIFORM, -0.05, 0.05);
    cv::Mat window(1, 885, CV_32F);
    rng.fill(window, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat result;
    std::vector<float> buffer;
    // The result and buffer outlive the loop, so each iteration reuses them.
    for (auto _ : state) {
        net.predict(window, result, buffer);
        benchmark::DoNotOptimize(result.data);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PredictEyeWindowNetwork)->Arg(0)->Arg(1);

void BM_RecognitionProjection(benchmark::State& state) {
    PathScope path(state);
    const int outputs = 128, inputs = 11564;
    cv::Mat weights = NN_Utils::paddedMatrix(outputs, inputs);  // rows of 11568 floats, aligned
    cv::RNG rng(2);
    rng.fill(weights, cv::RNG::UNIFORM, -0.01, 0.01);
    cv::Mat bias(1, outputs, CV_32F);
    rng.fill(bias, cv::RNG::UNIFORM, -1.0, 1.0);
    const CFullyConnectedLayerP layer(weights, bias);
    cv::Mat histogram(1, inputs, CV_32F);
    rng.fill(histogram, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat projected;
    for (auto _ : state) {
        layer.predict(histogram, projected);
        benchmark::DoNotOptimize(projected.data);
    }
    state.SetItemsProcessed(state.iterations());
    // Counts each weight read once: 128 × 11564 × 4 bytes = 5,920,768 bytes, about 5.9 MB per
    // projection.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(outputs) * inputs * sizeof(float));
}
BENCHMARK(BM_RecognitionProjection)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
