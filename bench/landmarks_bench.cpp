// The 68-point landmark networks: one locateLandmarks call (two passes of the face network, one
// or two of the eye network for both eyes, one of the mouth network) on a face of the 300-W test
// split, as photographed (eyes about 60 px apart) and enlarged 4 times (about 240 px apart, a
// passport scan's size), from the box of the annotated eyes.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "measure/landmarks.h"

namespace {

// The shared data folder: VELA_SHARED_DATA, else ../shared/data beside the source tree.
std::string faceStem() {
    const char* env = std::getenv("VELA_SHARED_DATA");
    return std::string(env && *env ? env : VELA_BENCH_SHARED_DATA) + "/300w_afw_helen/afw/afw/1051618982_1";
}

void BM_LocateLandmarks(benchmark::State& state) {
    const std::string stem = faceStem();
    cv::Mat image = cv::imread(stem + ".jpg");
    if (image.empty()) {
        state.SkipWithError("shared data (../shared/data/300w_afw_helen) not present");
        return;
    }
    // Eye centres of the annotation (the means of the six points of each eye, 0-based).
    std::ifstream in(stem + ".pts");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream body(text.substr(text.find('{') + 1));
    vela::Landmarks truth;
    for (cv::Point2f& p : truth) body >> p.x >> p.y;
    const double scale = static_cast<double>(state.range(0));
    if (scale != 1) cv::resize(image, image, cv::Size(), scale, scale, cv::INTER_LINEAR);
    auto eyes = vela::eyeCentres(truth);
    for (cv::Point2f& e : eyes) e = (e - cv::Point2f(1, 1)) * static_cast<float>(scale);
    const cv::Rect2f box = vela::landmarkBoxFromEyes(eyes[0], eyes[1]);
    vela::Landmarks points;
    if (!vela::locateLandmarks(image, box, points)) {  // loads the model outside the timing
        state.SkipWithError("no landmark model embedded");
        return;
    }
    for (auto _ : state) {
        vela::locateLandmarks(image, box, points);
        benchmark::DoNotOptimize(points);
    }
    state.SetLabel(scale == 1 ? "as photographed" : "enlarged x4");
}
BENCHMARK(BM_LocateLandmarks)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
