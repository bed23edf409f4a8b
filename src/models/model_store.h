// Turning embedded model texts into model objects, once per process for shared models, and
// the four process-wide recursive mutexes that serialise loading.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>
#include <opencv2/objdetect.hpp>

#include "models/embedded.h"
#include "models/nn_main.h"

namespace vela {

std::recursive_mutex& detectionMutex();  // loading the cascades and the face verifier
std::recursive_mutex& svmMutex();        // every SVM load, and the texture networks
std::recursive_mutex& mouthMutex();      // the four mouth networks
std::recursive_mutex& eyeMutex();        // the two eye networks

// ensures: the first child of the storage's root, or an empty node when the root has none.
// The node is valid while the storage is.
cv::FileNode firstTopLevelNode(const cv::FileStorage& storage);

// Opens a text as an in-memory storage (READ | MEMORY; the bytes are copied into a string
// first, so no terminating zero is relied on and no file is touched).
// raises: the storage's parse error for a malformed text; "text contains no zero byte" or
// "text ends with a closing tag" (openModelText) for a text OpenCV's reader would crash on: it
// takes a zero byte for the end of its buffer, and dereferences a null pointer when its buffer
// ends inside a tag (an empty text is refused as well). Line ends are normalised as in XML
// (CR LF and a lone CR become LF) before the reader sees the text.
cv::FileStorage openModelText(const char* text, size_t length);
cv::FileStorage openModelText(const EmbeddedModel& model);
// How many times the embedded text starting at `text` has been opened in this process; 0 for
// other addresses. A diagnostic: tests check that each process-wide model is parsed once
// however many threads ask for it.
int modelTextOpenings(const void* text);

// ensures: `machine` holds the model in the text. Under the SVM mutex: a machine that already
// holds one (isTrained()) is left as it is; otherwise a fresh machine is read from the text and
// only then assigned to `machine`.
// raises: the reader's errors; "machine->isTrained()" (loadSvmFromText) for a text that holds
// no machine; checkSvmNode's errors for a text whose counts do not fit together.
// Process-wide machines go through SharedSvm, whose loaded flag makes the unlocked first test
// safe; testing a shared cv::Ptr without the lock while another thread assigns it is not.
void loadSvmFromText(cv::Ptr<cv::ml::SVM>& machine, const EmbeddedModel& model);
// Checks a my_svm node before OpenCV's reader sees it: sv_total, var_count and class_count
// within bounds, the support vectors, labels (int32), alphas and indices present in the
// numbers the counts promise, and every index naming a support vector.
// raises (loadSvmFromText): an assertion naming the first part that does not fit.
void checkSvmNode(const cv::FileNode& node);
// A machine made from its text for one call (read under the SVM mutex).
cv::Ptr<cv::ml::SVM> svmFromText(const EmbeddedModel& model);
// requires: a two-class machine; row 1 x var_count, CV_32F.
// ensures: the decision value sum_i(alpha_i K(sv_i, row)) - rho. Below 0 means the machine's
// second class label, above 0 its first (OpenCV's raw output, checked by the tests).
// raises (svmDecision): "machine.isTrained()",
//   "row.type() == CV_32FC1 && row.rows == 1 && row.cols == machine.getVarCount()".
float svmDecision(const cv::ml::SVM& machine, const cv::Mat& row);

// A network from its embedded text (NN_Main::loadcv); the caller holds the network's mutex.
void loadNetworkFromText(NN_Main& network, const EmbeddedModel& model);

// A model held once per process: empty until first use, then loaded under its mutex and only
// read. The loaded flag is set (release) only after the load has finished, so a thread that
// sees it sees the whole model; one that does not takes the mutex and tests again, which makes
// the load happen exactly once however many threads ask at the same time.
template <class Model>
class ProcessModel {
public:
    using Loader = std::function<void(Model&)>;
    ProcessModel(std::recursive_mutex& (*mutex)(), Loader loader) : m_mutex(mutex), m_loader(std::move(loader)) {}
    ProcessModel(const ProcessModel&) = delete;
    ProcessModel& operator=(const ProcessModel&) = delete;

    // ensures: the loaded model. raises: the loader's errors (the model stays unloaded and a
    // later call tries again).
    const Model& get() {
        if (!m_loaded.load(std::memory_order_acquire)) {
            std::lock_guard<std::recursive_mutex> lock(m_mutex());
            if (!m_loaded.load(std::memory_order_relaxed)) {
                m_loader(m_model);
                m_loaded.store(true, std::memory_order_release);
            }
        }
        return m_model;
    }
    bool loaded() const { return m_loaded.load(std::memory_order_acquire); }

private:
    std::recursive_mutex& (*m_mutex)();
    Loader m_loader;
    std::atomic<bool> m_loaded{false};
    Model m_model;
};

// A process-wide support-vector machine from the embedded text `name` (SVM mutex).
class SharedSvm : public ProcessModel<cv::Ptr<cv::ml::SVM>> {
public:
    explicit SharedSvm(const char* name);
    const cv::ml::SVM& machine() { return *get(); }
    // The decision value of the machine for `row` (svmDecision).
    float decision(const cv::Mat& row) { return svmDecision(machine(), row); }
};

// A process-wide network from the embedded text `name`, loaded under `mutex`.
class SharedNetwork : public ProcessModel<NN_Main> {
public:
    SharedNetwork(const char* name, std::recursive_mutex& (*mutex)());
};

// A cascade read from its text that several threads may run at once. OpenCV's classifier keeps
// the scaled images and feature sums of its current search inside the object, so one object
// runs one search at a time. Each search here borrows an instance nobody else is running: the
// object itself when it is free, else an idle copy; when every instance is busy a new copy is
// read from the kept text. So there are at most as many copies as searches that ever ran at the
// same time, each read once.
class CascadeClassifierEx : public cv::CascadeClassifier {
public:
    CascadeClassifierEx();
    ~CascadeClassifierEx();
    CascadeClassifierEx(const CascadeClassifierEx&) = delete;
    CascadeClassifierEx& operator=(const CascadeClassifierEx&) = delete;

    // Reads the cascade in the text (OpenCV's cascade format; the embedded frontal-face
    // cascades are in it) and keeps a copy of the text for the copies that concurrent searches
    // need. Not while a search runs on this object: the caller holds the detection mutex and
    // loads before any search (an empty cascade is never searched).
    // ensures: true when a cascade was read; false leaves an empty classifier.
    bool loadFromText(const char* text, size_t length);

    // detectMultiScale on a borrowed instance: any thread, at the same time as other searches.
    // requires: a loaded cascade (not empty()).
    // raises: OpenCV's errors from the search or from reading a copy (the instance is returned).
    void detectConcurrently(const cv::Mat& image, std::vector<cv::Rect>& objects, double scaleFactor,
                            int minNeighbours, cv::Size minSize, cv::Size maxSize);

    // How many copies besides the object itself have been read (a diagnostic for the tests).
    size_t copiesRead() const;

private:
    struct Instances;
    std::unique_ptr<Instances> m_instances;
};

}  // namespace vela
