// Turning embedded model texts into model objects, once per process for shared models, and
// the four process-wide recursive mutexes that serialise loading.
#pragma once
#include <mutex>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>
#include <opencv2/objdetect.hpp>

#include "models/embedded.h"
#include "models/nn_main.h"

namespace vela {

std::recursive_mutex& detectionMutex();  // cascades and face verifier; every cascade run
std::recursive_mutex& svmMutex();        // every SVM load, and the texture networks
std::recursive_mutex& mouthMutex();      // the four mouth networks
std::recursive_mutex& eyeMutex();        // the two eye networks

// The first child of the storage's root, or an empty node.
cv::FileNode firstTopLevelNode(const cv::FileStorage& storage);

// Opens an embedded text as an in-memory storage (no file is touched).
cv::FileStorage openModelText(const EmbeddedModel& model);

// Makes sure `machine` holds the model in the text (loads under the SVM mutex only when empty).
void loadSvmFromText(cv::Ptr<cv::ml::SVM>& machine, const EmbeddedModel& model);
// A machine made from its text for one call.
cv::Ptr<cv::ml::SVM> svmFromText(const EmbeddedModel& model);
// The decision value sum(alpha K) - rho of a two-class machine; below 0 means the second label.
float svmDecision(const cv::ml::SVM& machine, const cv::Mat& row);

// A network from its embedded text.
void loadNetworkFromText(NN_Main& network, const EmbeddedModel& model);

class CascadeClassifierEx : public cv::CascadeClassifier {
public:
    // ensures: true when a cascade was read from the text.
    bool loadFromText(const char* text, size_t length);
};

}  // namespace vela
