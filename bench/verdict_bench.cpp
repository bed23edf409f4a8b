// The verdict's measures at the eyes on a studio portrait (800 x 800, eyes about 120 px apart):
// the cheeks' skin tone, the whole measureAtEyes step that adds the skin tone, the smile and the
// mouth-open score to the measures (on top of the analysis and the landmarks), the smile network
// alone, the mouth-open score at the landmarks (the network's cut, numbers and pass) and the head
// angles from the landmarks, from the points alone and with the face's look.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include "measure/head_angles.h"
#include "measure/measures.h"
#include "measure/skin_tone.h"
#include "measure/mouth_open.h"
#include "measure/smile_net.h"

namespace {

// FRL London portrait 001 and its eyes as the measured layer finds them.
const cv::Point2f kEyeLeft(335.0f, 374.5f), kEyeRight(461.0f, 369.8f);

cv::Mat portrait(benchmark::State& state) {
    const char* env = std::getenv("VELA_SHARED_DATA");
    const std::string data = env && *env ? env : VELA_BENCH_SHARED_DATA;
    cv::Mat image = cv::imread(data + "/frl_london_set/neutral_front/001_03.jpg", cv::IMREAD_COLOR);
    if (image.empty()) state.SkipWithError("shared data (../shared/data/frl_london_set) not present");
    return image;
}

void BM_SkinTone(benchmark::State& state) {
    const cv::Mat image = portrait(state);
    if (image.empty()) return;
    for (auto _ : state) benchmark::DoNotOptimize(vela::measureSkinTone(image, kEyeLeft, kEyeRight));
}
BENCHMARK(BM_SkinTone)->Unit(benchmark::kMicrosecond);

void BM_MeasureAtEyes(benchmark::State& state) {
    const cv::Mat image = portrait(state);
    if (image.empty()) return;
    vela::FaceMeasures m;
    m.hasEyes = true;
    m.eyeA = kEyeRight, m.eyeB = kEyeLeft;
    // The landmarks place the mouth-open model's cut.
    m.hasLandmarks = vela::locateLandmarks(image, vela::landmarkBoxFromEyes(kEyeLeft, kEyeRight), m.landmarks);
    vela::measureAtEyes(image, m);  // loads the models outside the timing
    if (!m.hasSkinTone || !m.hasSmile) {
        state.SkipWithError("no skin tone or smile measured (landmark model or smile network missing)");
        return;
    }
    for (auto _ : state) {
        vela::measureAtEyes(image, m);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_MeasureAtEyes)->Unit(benchmark::kMicrosecond);

// The smile network's part of measureAtEyes: the lower face cut at the eyes, then the network.
void BM_SmileNet(benchmark::State& state) {
    const cv::Mat image = portrait(state);
    if (image.empty()) return;
    if (!vela::hasSmileNet()) {
        state.SkipWithError("no smile network embedded");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(vela::smileNetScore(vela::smileNetCut(image, kEyeLeft, kEyeRight)));
}
BENCHMARK(BM_SmileNet)->Unit(benchmark::kMicrosecond);

// The mouth-open part of measureAtEyes, the face's cost: the network's score from the landmarks.
void BM_MouthOpenScore(benchmark::State& state) {
    const cv::Mat image = portrait(state);
    if (image.empty()) return;
    vela::Landmarks points;
    if (!vela::hasMouthNet() ||
        !vela::locateLandmarks(image, vela::landmarkBoxFromEyes(kEyeLeft, kEyeRight), points)) {
        state.SkipWithError("no mouth-open network or no landmarks");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(vela::mouthOpenScore(image, points));
}
BENCHMARK(BM_MouthOpenScore)->Unit(benchmark::kMicrosecond);

// The head angles the verdict reads (headAngles with the photograph: the 3-D fit, the points'
// reading, the pose frame's cut and HOG and the look's reading) against the points alone.
void BM_HeadAngles(benchmark::State& state) {
    const cv::Mat image = portrait(state);
    if (image.empty()) return;
    vela::Landmarks points;
    vela::HeadAngles angles;
    if (!vela::locateLandmarks(image, vela::landmarkBoxFromEyes(kEyeLeft, kEyeRight), points) ||
        !vela::headAngles(image, points, angles)) {  // loads the model outside the timing
        state.SkipWithError("no landmarks or no head-angle model");
        return;
    }
    const bool withLook = state.range(0) != 0;
    for (auto _ : state) {
        if (withLook) benchmark::DoNotOptimize(vela::headAngles(image, points, angles));
        else benchmark::DoNotOptimize(vela::headAngles(points, image.size(), angles));
    }
}
BENCHMARK(BM_HeadAngles)->Arg(0)->Arg(1)->ArgName("look")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
