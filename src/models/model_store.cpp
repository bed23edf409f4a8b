#include "models/model_store.h"

#include "api/errors.h"

namespace vela {

namespace {
const char* const kSource = "modelStore";
}

namespace {
enum class ModelLock { Detection, Svm, Mouth, Eye };

template <ModelLock>
std::recursive_mutex& modelMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}
}  // namespace

std::recursive_mutex& detectionMutex() { return modelMutex<ModelLock::Detection>(); }
std::recursive_mutex& svmMutex() { return modelMutex<ModelLock::Svm>(); }
std::recursive_mutex& mouthMutex() { return modelMutex<ModelLock::Mouth>(); }
std::recursive_mutex& eyeMutex() { return modelMutex<ModelLock::Eye>(); }

cv::FileNode firstTopLevelNode(const cv::FileStorage& storage) {
    const cv::FileNode root = storage.root();
    if (root.empty() || root.size() == 0) return cv::FileNode();
    return *root.begin();
}

cv::FileStorage openModelText(const char* text, size_t length) {
    const std::string document(text, length);
    return cv::FileStorage(document, cv::FileStorage::READ | cv::FileStorage::MEMORY, std::string());
}

cv::FileStorage openModelText(const EmbeddedModel& model) {
    return openModelText(reinterpret_cast<const char*>(model.data), model.size);
}

void loadSvmFromText(cv::Ptr<cv::ml::SVM>& machine, const EmbeddedModel& model) {
    std::lock_guard<std::recursive_mutex> lock(svmMutex());
    // isTrained (support vectors present), not getVarCount(): OpenCV leaves the variable
    // count of a freshly created machine uninitialised.
    if (machine && machine->isTrained()) return;
    const cv::FileStorage storage = openModelText(model);
    cv::Ptr<cv::ml::SVM> loaded = cv::ml::SVM::create();
    loaded->read(firstTopLevelNode(storage));
    VL_ASSERT_TEXT(loaded->isTrained(), "machine->isTrained()", "loadSvmFromText", kSource);
    machine = loaded;
}

cv::Ptr<cv::ml::SVM> svmFromText(const EmbeddedModel& model) {
    cv::Ptr<cv::ml::SVM> machine;
    loadSvmFromText(machine, model);
    return machine;
}

float svmDecision(const cv::ml::SVM& machine, const cv::Mat& row) {
    VL_ASSERT(machine.isTrained(), "svmDecision", kSource);
    VL_ASSERT(row.type() == CV_32FC1 && row.rows == 1 && row.cols == machine.getVarCount(), "svmDecision", kSource);
    return machine.predict(row, cv::noArray(), cv::ml::StatModel::RAW_OUTPUT);
}

void loadNetworkFromText(NN_Main& network, const EmbeddedModel& model) {
    network.loadcv(std::string(reinterpret_cast<const char*>(model.data), model.size));
}

SharedSvm::SharedSvm(const char* name)
    : ProcessModel(svmMutex,
                   [name](cv::Ptr<cv::ml::SVM>& machine) { loadSvmFromText(machine, embeddedModel(name)); }) {}

SharedNetwork::SharedNetwork(const char* name, std::recursive_mutex& (*mutex)())
    : ProcessModel(mutex, [name](NN_Main& network) { loadNetworkFromText(network, embeddedModel(name)); }) {}

bool CascadeClassifierEx::loadFromText(const char* text, size_t length) {
    const cv::FileStorage storage = openModelText(text, length);
    const cv::FileNode node = firstTopLevelNode(storage);
    return !node.empty() && read(node);
}

}  // namespace vela
