// The network engine: the my_nn reader, the activations, the forward pass and the two layers.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "models/model_store.h"
#include "models/nn_main.h"
#include "support/test_support.h"

using namespace vela;

namespace {

// Builds `count` consecutive integers starting at `first`, each followed by one space; for
// example, sequence(50, 6) gives "50 51 52 53 54 55 " with a trailing space, which the storage
// reader accepts inside a sequence.
std::string sequence(int first, int count) {
    std::string values;
    for (int i = 0; i < count; ++i) values += std::to_string(first + i) + " ";
    return values;
}

// A my_nn document; `body` holds the children after layer_sizes.
std::string networkText(const std::string& sizes, const std::string& body) {
    // The cols count is the number of spaces in `sizes` plus one, so `sizes` must use single
    // spaces and no trailing space: "9 5 1" has two spaces and gives 3 columns.
    return "<?xml version=\"1.0\"?>\n<opencv_storage>\n<my_nn>\n"
           "<layer_sizes type_id=\"opencv-matrix\"><rows>1</rows><cols>" +
           std::to_string(std::count(sizes.begin(), sizes.end(), ' ') + 1) +
           "</cols><dt>i</dt><data>" + sizes + "</data></layer_sizes>\n" + body + "</my_nn>\n</opencv_storage>\n";
}

// 9-5-1 with W_0 values 0..49 and W_1 values 50..55, in order of the text.
std::string countingNetwork(const std::string& activations = "<activation_function>TANH</activation_function>") {
    // The 9-5-1 shape needs 5 x (9 + 1) = 50 values for W_0 and 1 x (5 + 1) = 6 for W_1;
    // `activations` replaces the whole activation child, so a case can drop it or add more than
    // one.
    return networkText("9 5 1", activations + "<weights><_>" + sequence(0, 50) + "</_><_>" + sequence(50, 6) +
                                    "</_></weights>\n");
}

// An NxM network with the given weights per layer (row-major matrices of rows x (cols + 1)).
NN_Main networkFromMatrices(const std::vector<cv::Mat>& wb, int hiddenAct, int outputAct) {
    // Each matrix has one bias column, so the input size is the first matrix's cols minus one;
    // every later size is a matrix's row count.
    std::vector<int> sizes{wb[0].cols - 1};
    for (const cv::Mat& w : wb) sizes.push_back(w.rows);
    NN_Main net;
    net.create(cv::Mat(sizes, true), 0);
    // copyTo writes into the matrices that create already laid out, because sizes and type match;
    // this keeps the padded, aligned storage instead of swapping in the caller's matrices.
    for (size_t k = 0; k < wb.size(); ++k) wb[k].copyTo(net.m_WB[k]);
    net.m_hidden_act = hiddenAct;
    net.m_output_act = outputAct;
    return net;
}

}  // namespace

// The text lists each matrix column by column, so element (r, c) of W_0 is text value c * 5 + r;
// for example, (2, 3) holds 17, and the last column (c = 9) holds 45..49.
TEST(NNMainLoad, NineFiveOneIsReadColumnByColumnIntoAlignedRows) {
    NN_Main net;
    net.loadcv(countingNetwork());
    ASSERT_EQ(net.m_layer_sizes, (std::vector<int>{9, 5, 1}));
    ASSERT_EQ(net.m_WB.size(), 2u);
    const cv::Mat& w0 = net.m_WB[0];
    // cv::Size is (width, height), so this is 5 rows of 10 columns: 9 weights and a bias per
    // hidden neuron.
    ASSERT_EQ(w0.size(), cv::Size(10, 5));
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 10; ++c) EXPECT_EQ(w0.at<float>(r, c), static_cast<float>(c * 5 + r)) << r << "," << c;
    // Values 45..49 are the hidden biases.
    for (int r = 0; r < 5; ++r) EXPECT_EQ(net.m_bias[0].at<float>(r), 45.f + r);
    ASSERT_EQ(net.m_WB[1].size(), cv::Size(6, 1));
    for (int c = 0; c < 6; ++c) EXPECT_EQ(net.m_WB[1].at<float>(0, c), 50.f + c);
    EXPECT_EQ(net.m_bias[1].at<float>(0), 55.f);

    // Storage: 7 + 16 * 5 + 8 * 1 floats; rows of W_0 16 floats apart and 32-byte aligned;
    // the one-row W_1 continuous and right after W_0; views share the storage.
    EXPECT_EQ(net.m_storage.size(), 7u + 16 * 5 + 8 * 1);
    EXPECT_EQ(w0.step[0], 16 * sizeof(float));
    for (int r = 0; r < 5; ++r) EXPECT_EQ(reinterpret_cast<uintptr_t>(w0.ptr(r)) % 32, 0u);
    EXPECT_TRUE(net.m_WB[1].isContinuous());
    EXPECT_EQ(net.m_WB[1].ptr<float>(), w0.ptr<float>() + 16 * 5);
    EXPECT_EQ(net.m_weights[0].ptr<float>(), w0.ptr<float>());
    EXPECT_EQ(net.m_weights[0].size(), cv::Size(9, 5));
    // The bias view is column 9 of W_0, so it keeps W_0's row step and bias r sits at the end of
    // row r.
    EXPECT_EQ(net.m_bias[0].ptr<float>(), w0.ptr<float>(0) + 9);
    EXPECT_GE(w0.ptr<float>(), net.m_storage.data());
    EXPECT_LE(net.m_WB[1].ptr<float>(0) + 6, net.m_storage.data() + net.m_storage.size());
}

// Covers one case of each kind for a value: a real, a string and an absent child.
TEST(NNMainLoad, ValuesAndFlagsOfEveryType) {
    const std::string body =
        "<creation_flags>2.6</creation_flags><activation_function>TANH</activation_function>"
        "<weights><_>1 2.5 abc 4 5 6</_></weights>\n";
    NN_Main net;
    net.loadcv(networkText("2 2", body));
    // 2.6 rounds to 3; without the child the flags are 0, and a string such as "on" becomes
    // INT_MAX.
    EXPECT_EQ(net.m_creationFlags, 3);  // a real is rounded
    EXPECT_EQ(net.m_WB[0].at<float>(0, 0), 1.f);
    EXPECT_EQ(net.m_WB[0].at<float>(1, 0), 2.5f);
    // For a 2x3 matrix read column by column, the third text value "abc" lands at (0, 1).
    EXPECT_EQ(net.m_WB[0].at<float>(0, 1), 1e30f);  // a string reads as 1e30
    NN_Main absent;
    absent.loadcv(networkText("2 2", "<activation_function>TANH</activation_function>"
                                     "<weights><_>1 2 3 4 5 6</_></weights>\n"));
    EXPECT_EQ(absent.m_creationFlags, 0);
    NN_Main other;
    other.loadcv(networkText("2 2", "<creation_flags>on</creation_flags><activation_function>TANH"
                                    "</activation_function><weights><_>1 2 3 4 5 6</_></weights>\n"));
    EXPECT_EQ(other.m_creationFlags, 2147483647);
}

// An output_activation_function child sets only the output, and a hidden_activation_function child
// sets only the hidden layers. Whichever is missing or not a string takes activation_function. The
// last case gives both specific children and no general one.
TEST(NNMainLoad, ActivationFallsBackToActivationFunction) {
    struct Case {
        const char* children;
        int hidden, output;
    };
    const Case cases[] = {
        {"<activation_function>TANH</activation_function><output_activation_function>SIGMOID"
         "</output_activation_function>",
         NN_TANH, NN_SIGMOID},
        {"<activation_function>RELU</activation_function><hidden_activation_function>RELU2"
         "</hidden_activation_function>",
         NN_RELU2, NN_RELU},
        // Not a string (a number) falls back as well.
        {"<activation_function>SIGMOID_SYM</activation_function><hidden_activation_function>3"
         "</hidden_activation_function>",
         NN_SIGMOID_SYM, NN_SIGMOID_SYM},
        {"<hidden_activation_function>IDENTITY</hidden_activation_function><output_activation_function>TANH"
         "</output_activation_function>",
         NN_IDENTITY, NN_TANH},
    };
    for (const Case& c : cases) {
        NN_Main net;
        net.loadcv(countingNetwork(c.children));
        EXPECT_EQ(net.m_hidden_act, c.hidden) << c.children;
        EXPECT_EQ(net.m_output_act, c.output) << c.children;
    }
}

// Each text breaks one rule, and the expected assertion shows which check fires first. Activation
// names are checked before weights, and layer sizes are checked inside create.
TEST(NNMainLoad, MalformedTextsFailWithTheirAssertion) {
    const std::string weights = "<weights><_>" + sequence(0, 50) + "</_><_>" + sequence(50, 6) + "</_></weights>";
    const std::string tanh = "<activation_function>TANH</activation_function>";
    struct Case {
        std::string text, error, function;
    };
    const Case cases[] = {
        {countingNetwork("<activation_function>TANHX</activation_function>"), "m_output_act >= 0", "load"},
        {countingNetwork("<output_activation_function>TANH</output_activation_function>"
                         "<activation_function>tanh</activation_function>"),
         "m_hidden_act >= 0", "load"},
        {networkText("9 5 1", tanh + "<weights><_>" + sequence(0, 49) + "</_><_>" + sequence(50, 6) + "</_></weights>"),
         "nodeWeights.isSeq() && nodeWeights.size() == m_WB[layer].total()", "load"},
        {networkText("9 5 1", tanh + "<weights><_>" + sequence(0, 50) + "</_><_>7</_></weights>"),
         "nodeWeights.isSeq() && nodeWeights.size() == m_WB[layer].total()", "load"},
        {networkText("9 5 1", tanh + "<weights><_>" + sequence(0, 50) + "</_></weights>"),
         "auxNode.isSeq() && auxNode.size() == m_WB.size()", "load"},
        {networkText("9 5 1", tanh), "auxNode.isSeq() && auxNode.size() == m_WB.size()", "load"},
        {networkText("9 5 1", weights), "auxNode.isString()", "load"},
        {"<?xml version=\"1.0\"?>\n<opencv_storage>\n<my_nn>" + tanh + weights + "</my_nn>\n</opencv_storage>\n",
         "!auxNode.empty()", "load"},
        {"<?xml version=\"1.0\"?>\n<opencv_storage>\n</opencv_storage>\n", "!root.empty()", "load"},
        {networkText("9", tanh + weights), "layerSizes.total() >= 2", "create"},
        {"<?xml version=\"1.0\"?>\n<opencv_storage>\n<my_nn><layer_sizes type_id=\"opencv-matrix\"><rows>2</rows>"
         "<cols>2</cols><dt>i</dt><data>9 5 5 1</data></layer_sizes>" +
             tanh + weights + "</my_nn>\n</opencv_storage>\n",
         "layerSizes.cols == 1 || layerSizes.rows == 1", "create"},
        {networkText("9 0 1", tanh + weights), "m_layer_sizes[i] > 0", "create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // SCOPED_TRACE names the case in any failure, since all cases share the same call.
        vela_test::expectCvAssert([&] { NN_Main().loadcv(c.text); }, c.error, c.function, "nn_main.cpp");
    }
}

TEST(NNMainLoad, TextThatIsNoStorageRaisesTheStorageError) {
    // OpenCV's in-memory storage raises its own error for such a text before "fs.isOpened()"
    // could be tested; either way the load fails with a cv::Exception and the network stays empty.
    for (const char* text : {"", "hello", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<my_nn>"}) {
        NN_Main net;
        // A failed load must leave nothing behind: empty() stays true after the exception.
        EXPECT_THROW(net.loadcv(text), cv::Exception) << text;
        EXPECT_TRUE(net.empty());
    }
}

// EXPECT_EQ is exact, so each expected value repeats the single-precision formula the activation
// must use.
TEST(NNUtils, ActivationsAtTheirEdges) {
    struct Case {
        const char* what;
        int code;
        float s, expected;
    };
    // The sigmoid and the symmetric sigmoid clamp their argument to [-15, 15], so 16, 100 and -100
    // give the same values as +15 or -15.
    const float sigmoid15 = 1.f / (1.f + expf(-15.f));
    const float symmetric15 = (1.f - expf(-15.f)) / (1.f + expf(-15.f));
    const Case cases[] = {
        {"tanh 0", NN_TANH, 0.f, 0.f},
        {"tanh 0.5", NN_TANH, 0.5f, tanhf(0.5f)},
        {"sigmoid 0", NN_SIGMOID, 0.f, 0.5f},
        {"sigmoid 15 used as it is", NN_SIGMOID, 15.f, sigmoid15},
        {"sigmoid 16 clamped to 15", NN_SIGMOID, 16.f, sigmoid15},
        {"sigmoid -16 clamped to -15", NN_SIGMOID, -16.f, 1.f / (1.f + expf(15.f))},
        {"sigmoid_sym 100", NN_SIGMOID_SYM, 100.f, symmetric15},
        {"sigmoid_sym 15", NN_SIGMOID_SYM, 15.f, symmetric15},
        {"sigmoid_sym -100", NN_SIGMOID_SYM, -100.f, (1.f - expf(15.f)) / (1.f + expf(15.f))},
        {"sigmoid_sym 1", NN_SIGMOID_SYM, 1.f, (1.f - expf(-1.f)) / (1.f + expf(-1.f))},
        {"relu -2", NN_RELU, -2.f, 0.f},
        {"relu 3", NN_RELU, 3.f, 3.f},
        {"relu2 20", NN_RELU2, 20.f, logf(expf(20.f) + 1.f)},
        {"relu2 21", NN_RELU2, 21.f, 21.f},
        {"relu2 0", NN_RELU2, 0.f, logf(2.f)},
        {"relu2 -30", NN_RELU2, -30.f, logf(expf(-30.f) + 1.f)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NN_Utils::activation(c.s, c.code), c.expected) << c.what;
        // Through a neuron: s = 1 * 2 + 3 * 4 + (s - 14).
        const float input[2] = {1.f, 3.f}, weights[2] = {2.f, 4.f};
        // activity is the dot product plus the bias, passed through the activation; the dot
        // product is 1 * 2 + 3 * 4 = 14, so a bias of s - 14 feeds s back.
        EXPECT_EQ(NN_Utils::activity(input, weights, 2, c.s - 14.f, c.code), c.expected) << c.what;
    }
    // The clamp bites before the exponential: 15 and 16 differ in single precision unclamped.
    EXPECT_NE(1.f / (1.f + expf(-16.f)), sigmoid15);
}

// Codes that activation does not evaluate reach an assertion on the literal "0": IDENTITY, 6 and
// -1 all fail.
TEST(NNUtils, IdentityAndUnknownCodesAreNotEvaluated) {
    const float input[1] = {1.f}, weights[1] = {1.f};
    for (int code : {static_cast<int>(NN_IDENTITY), 6, -1})
        vela_test::expectCvAssert([&] { NN_Utils::activity(input, weights, 1, 0.f, code); }, "0", "activation",
                                  "nn_main.cpp");
    // load accepts IDENTITY; predict then fails in the neuron.
    NN_Main net;
    net.loadcv(countingNetwork("<activation_function>IDENTITY</activation_function>"));
    EXPECT_EQ(net.m_output_act, NN_IDENTITY);
    vela_test::expectCvAssert([&] { net.predictOne(cv::Mat::zeros(1, 9, CV_32F)); }, "0", "activation",
                              "nn_main.cpp");
}

TEST(NNUtils, VectorPathEqualsScalarPathOnOddLengthsAndMisalignedStarts) {
    // The comparison only means something when the eight-lane path can run, so without it the test
    // is skipped rather than passed.
    if (!NN_Utils::vectorPathAvailable()) GTEST_SKIP() << "no eight-lane path on this processor";
    cv::RNG rng(7);
    std::vector<float> a(12000), b(12000);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = rng.uniform(-1.f, 1.f);
        b[i] = rng.uniform(-1.f, 1.f);
    }
    // The lengths sit just below, on and above multiples of 8 to exercise the remainder loop. The
    // offsets start the two arrays at different misalignments.
    for (int n : {0, 1, 7, 8, 9, 15, 16, 17, 23, 31, 33, 885, 2124, 11564}) {
        for (int offsetA : {0, 1, 3, 7}) {
            for (int offsetB : {0, 5}) {
                const float* pa = a.data() + offsetA;
                const float* pb = b.data() + offsetB;
                double exact = 0, magnitude = 0;
                for (int i = 0; i < n; ++i) {
                    exact += static_cast<double>(pa[i]) * pb[i];
                    magnitude += std::fabs(static_cast<double>(pa[i]) * pb[i]);
                }
                // The bound allows about 2n rounding errors relative to the sum of |a_i * b_i|;
                // the 1e-30 keeps it positive when n is 0.
                const double bound = 2.0 * n * FLT_EPSILON * magnitude + 1e-30;
                const float scalar = NN_Utils::dotScalar(pa, pb, n);
                const float vector = NN_Utils::dot(pa, pb, n);
                EXPECT_NEAR(scalar, exact, bound) << n << " " << offsetA << " " << offsetB;
                EXPECT_NEAR(vector, exact, bound) << n << " " << offsetA << " " << offsetB;
                EXPECT_NEAR(vector, scalar, bound) << n << " " << offsetA << " " << offsetB;
            }
        }
    }
    // A tail never reads past n: values beyond it are poison that would show.
    std::vector<float> x(24, 1.f), y(24, 1.f);
    // NaN after element n would turn any read past the end into NaN; the second call starts 3
    // floats in, so its 16 values end at 19.
    for (int i = 19; i < 24; ++i) x[i] = y[i] = NAN;
    EXPECT_EQ(NN_Utils::dot(x.data(), y.data(), 19), 19.f);
    EXPECT_EQ(NN_Utils::dot(x.data() + 3, y.data() + 3, 16), 16.f);
}

// Four layers check that every hidden layer uses the hidden activation and only the last uses the
// output one.
TEST(NNMainPredict, MatchesADoublePrecisionForwardPassThroughEveryLayer) {
    // 236-10-10-1 with RELU2 hidden and TANH output, the shape of the deeper texture network.
    cv::RNG rng(11);
    const std::vector<int> sizes{236, 10, 10, 1};
    std::vector<cv::Mat> wb;
    for (size_t k = 0; k + 1 < sizes.size(); ++k) {
        cv::Mat w(sizes[k + 1], sizes[k] + 1, CV_32F);
        rng.fill(w, cv::RNG::UNIFORM, -0.2, 0.2);
        wb.push_back(w);
    }
    // The network is built directly from matrices, not from text, so the reference below can use
    // the same values.
    const NN_Main net = networkFromMatrices(wb, NN_RELU2, NN_TANH);
    cv::Mat data(3, 236, CV_32F);
    rng.fill(data, cv::RNG::UNIFORM, 0.0, 1.0);

    cv::Mat result;
    std::vector<float> buffer;
    // The result is one column with a row per input row, as the size check below shows.
    net.predict(data, result, buffer);
    ASSERT_EQ(result.size(), cv::Size(1, 3));
    ASSERT_EQ(result.type(), CV_32F);
    for (int r = 0; r < data.rows; ++r) {
        cv::Mat x;
        cv::Mat(data.row(r).t()).convertTo(x, CV_64F);
        for (size_t k = 0; k < wb.size(); ++k) {
            cv::Mat w;
            wb[k].convertTo(w, CV_64F);
            cv::Mat s = w.colRange(0, w.cols - 1) * x + w.col(w.cols - 1);
            for (int j = 0; j < s.rows; ++j) {
                double& v = s.at<double>(j);
                // The reference applies RELU2 with its cutoff at 20 to the hidden layers and tanh
                // to the last.
                v = (k + 1 < wb.size()) ? (v > 20 ? v : std::log(std::exp(v) + 1)) : std::tanh(v);
            }
            x = s;
        }
        EXPECT_NEAR(result.at<float>(r), x.at<double>(0), 2e-5) << "row " << r;
    }
    // The buffer is grown once and reused; a kept result of the right shape is written in place.
    const float* kept = result.ptr<float>();
    const size_t bufferSize = buffer.size();
    net.predict(data, result, buffer);
    EXPECT_EQ(result.ptr<float>(), kept);
    EXPECT_EQ(buffer.size(), bufferSize);
    // At least 7 spare floats plus two hidden layers of 10, each padded to 16.
    EXPECT_GE(bufferSize, 7u + 16 + 16);

    // The vector and scalar paths agree on the whole network.
    const bool previous = NN_Utils::setVectorPath(false);
    cv::Mat scalarResult;
    net.predict(data, scalarResult, buffer);
    NN_Utils::setVectorPath(previous);
    EXPECT_LE(cv::norm(result, scalarResult, cv::NORM_INF), 1e-5);
}

TEST(NNMainPredict, RejectsAWrongInput) {
    NN_Main net;
    net.loadcv(countingNetwork());
    cv::Mat result;
    std::vector<float> buffer;
    // predict checks, in turn, that the width matches the first layer size, that the type is
    // CV_32FC1, and that the network is not empty.
    vela_test::expectCvAssert([&] { net.predict(cv::Mat::zeros(1, 8, CV_32F), result, buffer); },
                              "data.cols == m_layer_sizes.front()", "predict", "nn_main.cpp");
    vela_test::expectCvAssert([&] { net.predict(cv::Mat::zeros(1, 9, CV_64F), result, buffer); },
                              "data.type() == CV_32FC1", "predict", "nn_main.cpp");
    vela_test::expectCvAssert([&] { NN_Main().predict(cv::Mat::zeros(1, 9, CV_32F), result, buffer); },
                              "!m_layer_sizes.empty()", "predict", "nn_main.cpp");
}

TEST(NNMain, CopiesOwnTheirWeights) {
    NN_Main original;
    original.loadcv(countingNetwork("<activation_function>SIGMOID_SYM</activation_function>"));
    // Scaling the first matrix keeps the hidden sums away from the clamp at 15, so the output
    // really depends on the weights.
    for (int c = 0; c < 10; ++c) original.m_WB[0].col(c) *= 0.001f;  // keep the sums off the clamp
    cv::Mat row(1, 9, CV_32F, cv::Scalar(0.5f));
    const float expected = original.predictOne(row);

    // A copy, an assignment from that copy and a move from it must each own separate storage, so
    // zeroing the original below changes none of their answers.
    NN_Main copy = original;
    NN_Main assigned;
    assigned = copy;
    NN_Main moved = std::move(copy);
    original.m_WB[0].setTo(0);
    original.m_WB[1].setTo(0);
    for (const NN_Main* net : {&assigned, &moved}) {
        EXPECT_EQ(net->predictOne(row), expected);
        const float* begin = net->m_storage.data();
        const float* end = begin + net->m_storage.size();
        for (const cv::Mat& w : net->m_WB) {
            EXPECT_GE(w.ptr<float>(), begin);
            EXPECT_LE(w.ptr<float>(w.rows - 1) + w.cols, end);
            // The copies keep the 32-byte row alignment as well as their values.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(w.ptr()) % 32, 0u);
        }
    }
}

// Each row is divided by its L2 norm: (3, 4) becomes (0.6, 0.8), (-5, 12) becomes (-5/13, 12/13),
// and a zero row stays zero without a division by zero.
TEST(CNormLayerP, DividesEachRowByItsNorm) {
    cv::Mat input = (cv::Mat_<float>(3, 2) << 3, 4, 0, 0, -5, 12);
    cv::Mat output;
    CNormLayerP norm;
    EXPECT_TRUE(norm.isNormalisation());
    norm.predict(input, output);
    ASSERT_EQ(output.size(), input.size());
    EXPECT_FLOAT_EQ(output.at<float>(0, 0), 0.6f);
    EXPECT_FLOAT_EQ(output.at<float>(0, 1), 0.8f);
    EXPECT_EQ(output.at<float>(1, 0), 0.f);
    EXPECT_EQ(output.at<float>(1, 1), 0.f);
    EXPECT_FLOAT_EQ(output.at<float>(2, 0), -5.f / 13.f);
    // In place: the same matrix as input and output.
    norm.predict(input, input);
    // Run in place, the result equals the earlier output exactly.
    EXPECT_EQ(cv::norm(input, output, cv::NORM_INF), 0.0);
}

TEST(CFullyConnectedLayerP, ProjectsEveryRowAndAddsTheBias) {
    cv::RNG rng(3);
    const int inputs = 37, outputs = 5;
    // paddedMatrix rounds the 37 columns up to 40 floats per row, as the step check shows;
    // rng.fill writes only the 37 visible columns.
    cv::Mat weights = NN_Utils::paddedMatrix(outputs, inputs);
    rng.fill(weights, cv::RNG::UNIFORM, -1.0, 1.0);
    EXPECT_EQ(weights.step[0], 40 * sizeof(float));
    cv::Mat bias(1, outputs, CV_32F);
    rng.fill(bias, cv::RNG::UNIFORM, -1.0, 1.0);
    const CFullyConnectedLayerP layer(weights, bias);
    EXPECT_FALSE(layer.isNormalisation());

    cv::Mat input(3, inputs, CV_32F);
    rng.fill(input, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::Mat expected;
    // The reference computes input times the transposed weights plus the bias repeated on each of
    // the 3 rows.
    cv::gemm(input, weights, 1.0, cv::repeat(bias, 3, 1), 1.0, expected, cv::GEMM_2_T);
    cv::Mat output;
    layer.predict(input, output);
    ASSERT_EQ(output.size(), cv::Size(outputs, 3));
    EXPECT_LE(cv::norm(output, expected, cv::NORM_INF), 1e-5);

    // A continuous 4-D input is read as size[0] rows of the remaining elements.
    const int dims[4] = {3, 1, 1, inputs};
    // The blob shares input's data, so a 3x1x1x37 view must give exactly the same output.
    cv::Mat blob(4, dims, CV_32F, input.data);
    cv::Mat blobOutput;
    layer.predict(blob, blobOutput);
    EXPECT_EQ(cv::norm(blobOutput, output, cv::NORM_INF), 0.0);

    const int bigDims[4] = {3, 2, 1, inputs};
    cv::Mat big(4, bigDims, CV_32F, cv::Scalar(0));
    // Keeping 1 of the 2 planes in dimension 1 makes the view non-continuous, so it is rejected.
    const cv::Range ranges[4] = {cv::Range::all(), cv::Range(0, 1), cv::Range::all(), cv::Range::all()};
    vela_test::expectCvAssert([&] { layer.predict(big(ranges), blobOutput); }, "datain.isContinuous()",
                              "predict", "nn_main.cpp");
    // An input one column short of the weights fails the column check.
    vela_test::expectCvAssert([&] { layer.predict(input.colRange(0, 36), blobOutput); },
                              "_datain.cols == _weights.cols", "predict", "nn_main.cpp");
}

TEST(CFullyConnectedLayerP, OutputMayBeTheInput) {
    // The bias is zero and the weights swap the two values, so a wrong result from reading an
    // already written output would show.
    cv::Mat weights = (cv::Mat_<float>(2, 2) << 0, 1, 1, 0);  // swaps the two values
    const CFullyConnectedLayerP layer(weights, cv::Mat::zeros(1, 2, CV_32F));
    cv::Mat data = (cv::Mat_<float>(1, 2) << 1, 2);
    layer.predict(data, data);
    EXPECT_EQ(data.at<float>(0), 2.f);
    EXPECT_EQ(data.at<float>(1), 1.f);
}
