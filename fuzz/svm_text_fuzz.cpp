// my_svm texts through the support-vector machine loader (svmFromText). Malformed texts must
// end in a cv::Exception; crashes, leaks and undefined behaviour are findings. A machine that
// loads is asked for one decision.
#include <cstdio>

#include "fuzz_support.h"
#include "models/model_store.h"

namespace {
constexpr int kMaxPredictedVariables = 1 << 16;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vela::EmbeddedModel text{"fuzz", data, size};
    cv::Ptr<cv::ml::SVM> machine;
    try {
        machine = vela::svmFromText(text);
    } catch (const cv::Exception&) {
        return 0;
    }
    VELA_FUZZ_CHECK(machine && machine->isTrained());
    const int variables = machine->getVarCount();
    if (variables <= 0 || variables > kMaxPredictedVariables) return 0;
    const cv::Mat row = cv::Mat::zeros(1, variables, CV_32F);
    try {
        (void)machine->predict(row, cv::noArray(), cv::ml::StatModel::RAW_OUTPUT);
    } catch (const cv::Exception&) {
    }
    return 0;
}
