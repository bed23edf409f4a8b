// The model store: texts opened from memory, SVM loading and its decision convention, the
// three models whose weights are given, the cascades and the once-per-process loads.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include "models/model_store.h"
#include "support/test_support.h"

using namespace vela;

namespace {

const char kTwoElements[] =
    "<?xml version=\"1.0\"?>\n<opencv_storage>\n<first>1</first>\n<second>2</second>\n</opencv_storage>\n";

}  // namespace

TEST(ModelStore, TextIsReadFromItsLengthOnly) {
    // The bytes after the document are not part of it and there is no terminating zero.
    std::string padded = kTwoElements;
    const size_t length = padded.size();
    padded += "<third>3</third></opencv_storage> trailing bytes";
    std::vector<char> bytes(padded.begin(), padded.end());  // no zero at the end
    const cv::FileStorage storage = openModelText(bytes.data(), length);
    ASSERT_TRUE(storage.isOpened());
    const cv::FileNode first = firstTopLevelNode(storage);
    EXPECT_EQ(first.name(), "first");
    EXPECT_EQ(static_cast<int>(first), 1);
    EXPECT_TRUE(storage["third"].empty());

    const std::string emptyDocument = "<?xml version=\"1.0\"?>\n<opencv_storage>\n</opencv_storage>\n";
    const cv::FileStorage empty = openModelText(emptyDocument.data(), emptyDocument.size());
    EXPECT_TRUE(firstTopLevelNode(empty).empty());
}

TEST(ModelStore, SvmDecisionIsSumMinusRhoAndNegativeMeansTheSecondLabel) {
    // A two-class linear machine trained here; labels given in both orders and not 0/1, so that
    // the sign convention is seen against the label values, not their order in the data.
    struct Case {
        int first, second;
    };
    for (const Case labels : {Case{3, 7}, Case{7, 3}, Case{-1, 1}}) {
        cv::Mat samples = (cv::Mat_<float>(8, 2) << 0, 0, 1, 0.5f, 0.5f, 1, 1, 1, 4, 4, 5, 4, 4, 5, 5, 5.5f);
        cv::Mat responses = (cv::Mat_<int>(8, 1) << labels.first, labels.first, labels.first, labels.first,
                             labels.second, labels.second, labels.second, labels.second);
        cv::Ptr<cv::ml::SVM> svm = cv::ml::SVM::create();
        svm->setType(cv::ml::SVM::C_SVC);
        svm->setKernel(cv::ml::SVM::LINEAR);
        svm->setC(1.0);
        ASSERT_TRUE(svm->train(samples, cv::ml::ROW_SAMPLE, responses));
        const int lower = std::min(labels.first, labels.second), higher = std::max(labels.first, labels.second);

        const cv::Mat sv = svm->getSupportVectors();
        cv::Mat alpha, index;
        const double rho = svm->getDecisionFunction(0, alpha, index);
        for (int r = 0; r < samples.rows; ++r) {
            const cv::Mat row = samples.row(r);
            const float decision = svmDecision(*svm, row);
            double sum = -rho;
            for (int k = 0; k < sv.rows; ++k) sum += alpha.at<double>(k) * sv.row(index.at<int>(k)).dot(row);
            EXPECT_NEAR(decision, sum, 1e-5 * (1 + std::fabs(sum)));
            // The class labels are kept sorted: the second label is the higher one.
            const int label = static_cast<int>(svm->predict(row));
            EXPECT_NE(decision, 0.f);
            EXPECT_EQ(label, decision < 0 ? higher : lower) << "sample " << r << " decision " << decision;
        }
    }
}

TEST(ModelStore, LoadedMachineIsNotReadAgain) {
    cv::Ptr<cv::ml::SVM> machine;
    loadSvmFromText(machine, embeddedModel("background"));
    ASSERT_FALSE(machine.empty());
    EXPECT_EQ(machine->getVarCount(), 2);
    cv::ml::SVM* loaded = machine.get();
    loadSvmFromText(machine, embeddedModel("detail_a"));  // would give 11 variables if read
    EXPECT_EQ(machine.get(), loaded);
    EXPECT_EQ(machine->getVarCount(), 2);
    // A fresh, never trained machine is filled (OpenCV leaves its variable count undefined,
    // so emptiness is judged by its support vectors).
    cv::Ptr<cv::ml::SVM> fresh = cv::ml::SVM::create();
    ASSERT_FALSE(fresh->isTrained());
    loadSvmFromText(fresh, embeddedModel("detail_a"));
    EXPECT_TRUE(fresh->isTrained());
    EXPECT_EQ(fresh->getVarCount(), 11);
    vela_test::expectCvAssert([] { svmDecision(*cv::ml::SVM::create(), cv::Mat::zeros(1, 2, CV_32F)); },
                              "machine.isTrained()", "svmDecision", "model_store.cpp");
}

TEST(ModelStore, TextWithoutAMachineFails) {
    cv::Ptr<cv::ml::SVM> machine;
    // The skin-colour text holds a network; it is no machine.
    EXPECT_THROW(loadSvmFromText(machine, embeddedModel("skin_colour")), cv::Exception);
    EXPECT_TRUE(machine.empty());
}

// Decision value w . x - rho of the two given linear machines, with w and rho as published
// for the background check and detail classifier A.
TEST(GivenModels, LinearMachinesDecideByTheirFormula) {
    struct Case {
        const char* model;
        std::vector<double> w;
        double rho;
        std::vector<float> x;
    };
    const std::vector<double> wBackground{-2.81737535e-004, -1.23185357e-002};
    const double rhoBackground = -2.0113370286245491;
    const std::vector<double> wDetail{-4.30087280, 7.55582952, 4.50638437, 6.88385582, 5.93471861, 4.45808125,
                                      7.31599283, -25.6701164, -3.45538592, 0.493139029, -1.63304281};
    const double rhoDetail = 59.039939390860241;
    const Case cases[] = {
        {"background", wBackground, rhoBackground, {0.f, 0.f}},  // a flat background
        {"background", wBackground, rhoBackground, {100.f, 50.f}},
        {"background", wBackground, rhoBackground, {0.f, 200.f}},  // strong texture: a finding
        {"background", wBackground, rhoBackground, {900.f, 120.f}},
        // A uniform grey face of level 128: no detail, a finding.
        {"detail_a", wDetail, rhoDetail, {0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1}},
        // A detailed face: gradients spread over the middle bins.
        {"detail_a", wDetail, rhoDetail, {3.1f, 4.2f, 0.4f, 1.2f, 2.0f, 2.2f, 1.6f, 0.5f, 0.1f, 6.5f, 0.95f}},
    };
    for (const Case& c : cases) {
        SharedSvm machine(c.model);
        const cv::Mat row(c.x, true);
        double expected = -c.rho;
        for (size_t i = 0; i < c.w.size(); ++i) expected += c.w[i] * c.x[i];
        const float decision = machine.decision(row.reshape(1, 1));
        EXPECT_NEAR(decision, expected, 1e-6 * (1 + std::fabs(expected))) << c.model << " " << expected;
        // The machine's own answer agrees: below 0 is label 1.
        EXPECT_EQ(machine.machine().predict(row.reshape(1, 1)), decision < 0 ? 1.f : 0.f);
    }
    SharedSvm background("background");
    EXPECT_NEAR(background.decision(cv::Mat::zeros(1, 2, CV_32F)), 2.0113370, 1e-6);
    vela_test::expectCvAssert([&] { background.decision(cv::Mat::zeros(1, 3, CV_32F)); },
                              "row.type() == CV_32FC1 && row.rows == 1 && row.cols == machine.getVarCount()",
                              "svmDecision", "model_store.cpp");
}

TEST(GivenModels, SkinColourNetworkScoresByItsWeights) {
    NN_Main net;
    loadNetworkFromText(net, embeddedModel("skin_colour"));
    EXPECT_EQ(net.m_layer_sizes, (std::vector<int>{9, 5, 1}));
    EXPECT_EQ(net.m_hidden_act, NN_TANH);
    EXPECT_EQ(net.m_output_act, NN_TANH);
    // Spot checks of the column-major reading: first weights of block 1, hidden biases, block 2.
    EXPECT_FLOAT_EQ(net.m_WB[0].at<float>(0, 0), -0.10324472f);
    EXPECT_FLOAT_EQ(net.m_WB[0].at<float>(0, 1), 0.14232442f);
    EXPECT_FLOAT_EQ(net.m_bias[0].at<float>(2), -1.3953875f);
    EXPECT_FLOAT_EQ(net.m_bias[1].at<float>(0), -11.332712f);
    // Outputs of tanh(W_1 [tanh(W_0 [x; 1]); 1]) computed in double precision from the
    // published blocks, for a warm skin colour and for a uniform grey.
    struct Case {
        std::vector<float> features;
        double expected;
    };
    const Case cases[] = {
        {{110, 135, 185, 400, 380, 350, 350, 300, 340}, 0.9846282064030042},
        {{128, 128, 128, 0, 0, 0, 0, 0, 0}, -0.9979801394029888},
    };
    for (const Case& c : cases) EXPECT_NEAR(net.predictOne(cv::Mat(c.features, true).reshape(1, 1)), c.expected, 2e-6);
}

TEST(ProcessModel, ThreadsAskingAtOnceLoadTheModelExactlyOnce) {
    std::atomic<int> loads(0);
    ProcessModel<NN_Main> network(eyeMutex, [&](NN_Main& net) {
        ++loads;
        std::this_thread::yield();
        loadNetworkFromText(net, embeddedModel("skin_colour"));
    });
    SharedSvm machine("background");
    const int threads = 4;
    std::atomic<int> ready(0);
    std::vector<const NN_Main*> networks(threads);
    std::vector<const cv::ml::SVM*> machines(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads) std::this_thread::yield();
            networks[t] = &network.get();
            machines[t] = &machine.machine();
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(loads.load(), 1);
    EXPECT_TRUE(network.loaded());
    EXPECT_TRUE(machine.loaded());
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(networks[t], networks[0]);
        EXPECT_EQ(machines[t], machines[0]);
    }
    EXPECT_EQ(networks[0]->m_layer_sizes.size(), 3u);
    EXPECT_EQ(machines[0]->getVarCount(), 2);
}

TEST(ProcessModel, FailedLoadIsTriedAgain) {
    int attempts = 0;
    ProcessModel<NN_Main> network(mouthMutex, [&](NN_Main& net) {
        if (++attempts == 1) net.loadcv("<?xml version=\"1.0\"?>\n<opencv_storage>\n</opencv_storage>\n");
        loadNetworkFromText(net, embeddedModel("skin_colour"));
    });
    EXPECT_THROW(network.get(), cv::Exception);
    EXPECT_FALSE(network.loaded());
    EXPECT_EQ(network.get().m_layer_sizes.front(), 9);
    EXPECT_EQ(attempts, 2);
}

TEST(CascadeClassifierEx, EmbeddedFrontalFaceCascadesLoad) {
    struct Case {
        const char* name;
        cv::Size window;
    };
    for (const Case c : {Case{"haarcascade_frontalface_alt", cv::Size(20, 20)},
                         Case{"haarcascade_frontalface_default", cv::Size(24, 24)}}) {
        const EmbeddedModel& text = embeddedModel(c.name);
        CascadeClassifierEx cascade;
        std::lock_guard<std::recursive_mutex> lock(detectionMutex());
        EXPECT_TRUE(cascade.loadFromText(reinterpret_cast<const char*>(text.data), text.size)) << c.name;
        EXPECT_FALSE(cascade.empty());
        EXPECT_EQ(cascade.getOriginalWindowSize(), c.window);
    }
    const EmbeddedModel& network = embeddedModel("skin_colour");
    CascadeClassifierEx notACascade;
    EXPECT_FALSE(notACascade.loadFromText(reinterpret_cast<const char*>(network.data), network.size));
    EXPECT_TRUE(notACascade.empty());
}
