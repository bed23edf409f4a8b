#include "models/model_store.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/errors.h"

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

namespace {

// Openings of each embedded text, by its index in the embedded list (other texts are not
// counted, so the table never grows).
struct OpeningCounts {
    std::mutex mutex;
    std::vector<int> counts;
};
OpeningCounts& openingCounts() {
    static OpeningCounts counts;
    return counts;
}

// The index of the embedded text starting at `text`, or -1.
int embeddedIndex(const void* text) {
    size_t count = 0;
    const EmbeddedModel* models = embeddedModels(&count);
    for (size_t i = 0; i < count; ++i)
        if (models[i].data == text) return int(i);
    return -1;
}

// True when the last character other than white space is '>'.
bool endsWithClosingTag(const char* text, size_t length) {
    while (length > 0 && std::isspace(static_cast<unsigned char>(text[length - 1]))) --length;
    return length > 0 && text[length - 1] == '>';
}

}  // namespace

int modelTextOpenings(const void* text) {
    const int index = embeddedIndex(text);
    OpeningCounts& openings = openingCounts();
    std::lock_guard<std::mutex> lock(openings.mutex);
    return index >= 0 && size_t(index) < openings.counts.size() ? openings.counts[size_t(index)] : 0;
}

cv::FileStorage openModelText(const char* text, size_t length) {
    const int index = embeddedIndex(text);
    if (index >= 0) {
        OpeningCounts& openings = openingCounts();
        std::lock_guard<std::mutex> lock(openings.mutex);
        if (openings.counts.size() <= size_t(index)) openings.counts.resize(size_t(index) + 1, 0);
        ++openings.counts[size_t(index)];
    }
    // OpenCV's reader dereferences a null pointer when its buffer ends inside a tag, and takes a
    // zero byte for the end of its buffer: a complete document ends with its closing tag.
    VL_ASSERT_TEXT(length == 0 || std::memchr(text, 0, length) == nullptr, "text contains no zero byte", "openModelText",
                   kSource);
    VL_ASSERT_TEXT(endsWithClosingTag(text, length), "text ends with a closing tag", "openModelText", kSource);
    std::string document(text, length);
    // Line ends normalised as XML does (CR LF and a lone CR become LF): the reader takes a CR
    // inside a tag for a line end and then reads a next line that may not exist.
    if (document.find('\r') != std::string::npos) {
        std::string normalised;
        normalised.reserve(document.size());
        for (size_t i = 0; i < document.size(); ++i) {
            if (document[i] != '\r') normalised += document[i];
            else if (i + 1 >= document.size() || document[i + 1] != '\n') normalised += '\n';
        }
        document.swap(normalised);
    }
    return cv::FileStorage(document, cv::FileStorage::READ | cv::FileStorage::MEMORY, std::string());
}

cv::FileStorage openModelText(const EmbeddedModel& model) {
    return openModelText(reinterpret_cast<const char*>(model.data), model.size);
}

namespace {

// Bounds no trained machine comes near; a damaged text beyond them is refused before OpenCV's
// reader sizes its arrays from it.
const int kMaxSvmVectors = 1 << 20;
const int kMaxSvmVariables = 1 << 20;
const int64_t kMaxSvmValues = int64_t(1) << 26;
const int kMaxSvmClasses = 1 << 10;

// A node holding exactly `count` numbers: a sequence of that length, or one number when
// count is 1.
bool holdsNumbers(const cv::FileNode& node, int count) {
    if (node.isSeq()) return int(node.size()) == count;
    return count == 1 && (node.isInt() || node.isReal());
}

// A sequence of `rows` vectors of `columns` numbers each.
bool holdsVectors(const cv::FileNode& node, int rows, int columns) {
    if (!node.isSeq() || int(node.size()) != rows) return false;
    for (cv::FileNodeIterator it = node.begin(); it != node.end(); ++it)
        if (!holdsNumbers(*it, columns)) return false;
    return true;
}

const char* const kSvmCheck = "loadSvmFromText";

}  // namespace

void checkSvmNode(const cv::FileNode& node) {
    // OpenCV's reader trusts the counts of the text: it sizes its arrays from them and its
    // prediction indexes the support vectors with the stored indices. Checked here first.
    VL_ASSERT_TEXT(node.isMap(), "my_svm is a map", kSvmCheck, kSource);
    const int svTotal = int(node["sv_total"]);
    const int varCount = int(node["var_count"]);
    const int classCount = int(node["class_count"]);
    VL_ASSERT_TEXT(svTotal > 0 && svTotal <= kMaxSvmVectors, "0 < sv_total <= kMaxSvmVectors", kSvmCheck, kSource);
    VL_ASSERT_TEXT(varCount > 0 && varCount <= kMaxSvmVariables, "0 < var_count <= kMaxSvmVariables", kSvmCheck,
                   kSource);
    VL_ASSERT_TEXT(classCount >= 0 && classCount <= kMaxSvmClasses, "0 <= class_count <= kMaxSvmClasses", kSvmCheck,
                   kSource);
    VL_ASSERT_TEXT(int64_t(svTotal) * varCount <= kMaxSvmValues, "sv_total * var_count <= kMaxSvmValues", kSvmCheck,
                   kSource);
    VL_ASSERT_TEXT(holdsVectors(node["support_vectors"], svTotal, varCount),
                   "support_vectors holds sv_total vectors of var_count values", kSvmCheck, kSource);
    // Prediction counts the classes by the labels and reads them as int32, one per class; a
    // classifier needs at least two.
    const cv::FileNode labels = node["class_labels"];
    if (classCount > 1 || !labels.empty())
        VL_ASSERT_TEXT(labels.isMap() && std::string(labels["dt"]) == "i" && int(labels["rows"]) > 0 &&
                           int(labels["cols"]) > 0 && int64_t(int(labels["rows"])) * int(labels["cols"]) == classCount &&
                           holdsNumbers(labels["data"], classCount),
                       "class_labels holds class_count int32 values", kSvmCheck, kSource);
    const std::string type = node["svm_type"].empty() ? std::string(node["svmType"]) : std::string(node["svm_type"]);
    if (type == "C_SVC" || type == "NU_SVC")
        VL_ASSERT_TEXT(classCount >= 2, "a classifier has class_count >= 2", kSvmCheck, kSource);
    const int uncompressed = int(node["uncompressed_sv_total"]);
    if (uncompressed > 0) {
        VL_ASSERT_TEXT(uncompressed <= kMaxSvmVectors && int64_t(uncompressed) * varCount <= kMaxSvmValues,
                       "uncompressed_sv_total * var_count <= kMaxSvmValues", kSvmCheck, kSource);
        VL_ASSERT_TEXT(holdsVectors(node["uncompressed_support_vectors"], uncompressed, varCount),
                       "uncompressed_support_vectors holds uncompressed_sv_total vectors", kSvmCheck, kSource);
    }
    const int functionCount = classCount > 1 ? classCount * (classCount - 1) / 2 : 1;
    const cv::FileNode functions = node["decision_functions"];
    VL_ASSERT_TEXT(functions.isSeq() && int(functions.size()) == functionCount,
                   "decision_functions holds one function per class pair", kSvmCheck, kSource);
    for (cv::FileNodeIterator it = functions.begin(); it != functions.end(); ++it) {
        const cv::FileNode function = *it;
        VL_ASSERT_TEXT(function.isMap(), "a decision function is a map", kSvmCheck, kSource);
        const int svCount = int(function["sv_count"]);
        // A single function uses every support vector in order; a pair's function indexes them.
        const bool countFits = classCount > 1 ? svCount > 0 && svCount <= svTotal : svCount == svTotal;
        VL_ASSERT_TEXT(countFits, "sv_count fits sv_total", kSvmCheck, kSource);
        VL_ASSERT_TEXT(holdsNumbers(function["alpha"], svCount), "alpha holds sv_count values", kSvmCheck, kSource);
        if (classCount > 1) {
            const cv::FileNode index = function["index"];
            VL_ASSERT_TEXT(holdsNumbers(index, svCount), "index holds sv_count values", kSvmCheck, kSource);
            std::vector<int> indices;
            if (index.isSeq())
                for (cv::FileNodeIterator at = index.begin(); at != index.end(); ++at) indices.push_back(int(*at));
            else
                indices.push_back(int(index));
            for (int i : indices)
                VL_ASSERT_TEXT(i >= 0 && i < svTotal, "0 <= index < sv_total", kSvmCheck, kSource);
        }
    }
}

void loadSvmFromText(cv::Ptr<cv::ml::SVM>& machine, const EmbeddedModel& model) {
    std::lock_guard<std::recursive_mutex> lock(svmMutex());
    // isTrained (support vectors present), not getVarCount(): OpenCV leaves the variable
    // count of a freshly created machine uninitialised.
    if (machine && machine->isTrained()) return;
    const cv::FileStorage storage = openModelText(model);
    const cv::FileNode node = firstTopLevelNode(storage);
    checkSvmNode(node);
    cv::Ptr<cv::ml::SVM> loaded = cv::ml::SVM::create();
    loaded->read(node);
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
    network.loadcv(reinterpret_cast<const char*>(model.data), model.size);
}

SharedSvm::SharedSvm(const char* name)
    : ProcessModel(svmMutex,
                   [name](cv::Ptr<cv::ml::SVM>& machine) { loadSvmFromText(machine, embeddedModel(name)); }) {}

SharedNetwork::SharedNetwork(const char* name, std::recursive_mutex& (*mutex)())
    : ProcessModel(mutex, [name](NN_Main& network) { loadNetworkFromText(network, embeddedModel(name)); }) {}

struct CascadeClassifierEx::Instances {
    std::string text;  // what the object was read from; the copies are read from it too
    mutable std::mutex mutex;
    bool selfBusy = false;
    std::vector<std::unique_ptr<cv::CascadeClassifier>> idle;
    size_t copies = 0;
};

CascadeClassifierEx::CascadeClassifierEx() : m_instances(std::make_unique<Instances>()) {}
CascadeClassifierEx::~CascadeClassifierEx() = default;

namespace {

bool readCascade(cv::CascadeClassifier& cascade, const char* text, size_t length) {
    const cv::FileStorage storage = openModelText(text, length);
    const cv::FileNode node = firstTopLevelNode(storage);
    return !node.empty() && cascade.read(node);
}

}  // namespace

bool CascadeClassifierEx::loadFromText(const char* text, size_t length) {
    const bool read = readCascade(*this, text, length);
    std::lock_guard<std::mutex> lock(m_instances->mutex);
    m_instances->idle.clear();
    m_instances->text = read ? std::string(text, length) : std::string();
    return read;
}

void CascadeClassifierEx::detectConcurrently(const cv::Mat& image, std::vector<cv::Rect>& objects,
                                             double scaleFactor, int minNeighbours, cv::Size minSize,
                                             cv::Size maxSize) {
    Instances& instances = *m_instances;
    cv::CascadeClassifier* self = this;
    std::unique_ptr<cv::CascadeClassifier> copy;
    {
        std::lock_guard<std::mutex> lock(instances.mutex);
        if (!instances.selfBusy) {
            instances.selfBusy = true;
        } else {
            self = nullptr;
            if (!instances.idle.empty()) {
                copy = std::move(instances.idle.back());
                instances.idle.pop_back();
            }
        }
    }
    // Hands the instance back however the search ends.
    struct Return {
        Instances& instances;
        bool self;
        std::unique_ptr<cv::CascadeClassifier>& copy;
        ~Return() {
            std::lock_guard<std::mutex> lock(instances.mutex);
            if (self) instances.selfBusy = false;
            else if (copy) instances.idle.push_back(std::move(copy));
        }
    } giveBack{instances, self != nullptr, copy};
    if (!self && !copy) {
        // Reading a copy (tens of milliseconds) happens outside the lock; the text is only
        // replaced by loadFromText, which never runs beside a search.
        auto fresh = std::make_unique<cv::CascadeClassifier>();
        const bool read = readCascade(*fresh, instances.text.data(), instances.text.size());
        VL_ASSERT_TEXT(read, "a copy of the cascade reads from its text", "detectConcurrently", kSource);
        copy = std::move(fresh);
        std::lock_guard<std::mutex> lock(instances.mutex);
        ++instances.copies;
    }
    cv::CascadeClassifier& cascade = self ? *self : *copy;
    cascade.detectMultiScale(image, objects, scaleFactor, minNeighbours, 0, minSize, maxSize);
}

size_t CascadeClassifierEx::copiesRead() const {
    std::lock_guard<std::mutex> lock(m_instances->mutex);
    return m_instances->copies;
}

}  // namespace vela
