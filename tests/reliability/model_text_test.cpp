// Damaged model texts found by fuzzing the loaders: each is refused with a cv::Exception
// naming what does not fit, instead of crashing, reading out of bounds or allocating gigabytes.
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "models/embedded.h"
#include "models/model_store.h"
#include "models/nn_main.h"
#include "support/test_support.h"

using namespace vela;
using vela_test::expectCvAssert;

namespace {

// Builds a small OpenCV FileStorage XML network: layer_sizes is declared as a 1x2 int matrix, so
// `sizes` must hold two numbers, and `weights` is pasted raw inside the weights element.
std::string network(const std::string& sizes, const std::string& weights) {
    return "<?xml version=\"1.0\"?>\n<opencv_storage>\n<my_nn>\n"
           "<layer_sizes type_id=\"opencv-matrix\"><rows>1</rows><cols>2</cols><dt>i</dt><data>" +
           sizes + "</data></layer_sizes>\n<activation_function>TANH</activation_function>\n<weights>" + weights +
           "</weights>\n</my_nn>\n</opencv_storage>\n";
}

// A two-class linear machine over two variables, with parts replaceable by the cases.
struct MachineText {
    // Each default agrees with the others, so the machine loads as given; a case changes one or
    // two fields and must be refused for that change alone.
    std::string svTotal = "2";
    std::string classCount = "2";
    std::string labels = "<class_labels type_id=\"opencv-matrix\"><rows>2</rows><cols>1</cols><dt>i</dt>"
                         "<data>0 1</data></class_labels>";
    std::string vectors = "<_>1. 2.</_><_>3. 4.</_>";
    std::string svCount = "2";
    std::string index = "0 1";
    std::string type = "C_SVC";

    // Makes a format 3, LINEAR kernel machine with var_count 2 and one decision function with rho
    // 0.5 and alphas 1 and -1, whose `index` refers into the `vectors` rows.
    std::string text() const {
        return "<?xml version=\"1.0\"?>\n<opencv_storage>\n<my_svm type_id=\"opencv-ml-svm\">\n"
               "<format>3</format><svmType>" + type + "</svmType><kernel><type>LINEAR</type></kernel>"
               "<C>1.</C><var_count>2</var_count><class_count>" + classCount + "</class_count>" + labels +
               "<sv_total>" + svTotal + "</sv_total><support_vectors>" + vectors + "</support_vectors>"
               "<decision_functions><_><sv_count>" + svCount + "</sv_count><rho>0.5</rho><alpha>1. -1.</alpha>"
               "<index>" + index + "</index></_></decision_functions>\n</my_svm>\n</opencv_storage>\n";
    }
};

// The EmbeddedModel points at the string's own buffer, so `text` has to stay alive for the whole
// call.
cv::Ptr<cv::ml::SVM> loadMachine(const std::string& text) {
    return svmFromText(EmbeddedModel{"test", reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

}  // namespace

TEST(DamagedModelText, ZeroByteIsRefusedBeforeTheReaderSeesIt) {
    // OpenCV's reader takes a zero byte for the end of its buffer and then reads past it.
    std::string text = network("2 1", "<_>0.1 0.2 0.3</_>");
    // Index 14 is the quote right after "version=" in the declaration. std::string keeps its
    // length, so the zero byte sits in the middle of the text instead of ending it.
    text[14] = '\0';
    NN_Main net;
    expectCvAssert([&] { net.loadcv(text); }, "text contains no zero byte", "openModelText", "model_store.cpp");
    expectCvAssert([&] { loadMachine(text); }, "text contains no zero byte", "openModelText", "model_store.cpp");
}

TEST(DamagedModelText, TextEndingInsideATagIsRefusedBeforeTheReaderSeesIt) {
    // OpenCV's reader dereferences a null pointer when its buffer ends right after an '='.
    const std::string whole = network("2 1", "<_>0.1 0.2 0.3</_>");
    // The cuts end right after an '=': in the declaration, in a shorter declaration, and after
    // "type_id=" (8 characters). The empty string must be refused with the same message.
    for (const std::string& text : {std::string("<?xml version="), std::string("<?xml v="),
                                    whole.substr(0, whole.find("type_id=") + 8), std::string()}) {
        SCOPED_TRACE(text);
        NN_Main net;
        expectCvAssert([&] { net.loadcv(text); }, "text ends with a closing tag", "openModelText", "model_store.cpp");
        expectCvAssert([&] { loadMachine(text); }, "text ends with a closing tag", "openModelText", "model_store.cpp");
    }
    NN_Main net;  // trailing white space after the closing tag is fine
    net.loadcv(whole + "\n \t\n");
    // A non-empty net shows the text with trailing white space really loaded, not just that
    // nothing was thrown.
    EXPECT_FALSE(net.empty());
}

TEST(DamagedModelText, CarriageReturnsReadAsLineEnds) {
    // The reader takes a CR inside a tag for a line end and dereferences the missing next line;
    // CR LF and lone CR are read as LF, as XML does.
    EXPECT_THROW(NN_Main().loadcv(std::string("<?xml v=\r0\"?>")), cv::Exception);
    std::string crlf = network("2 1", "<_>0.1 0.2 0.3</_>");
    std::string lone = crlf;
    // Inserting "\r" before an LF moves that LF one place right, so the next search starts at at +
    // 2, past the pair. Starting at at + 1 would find the same LF again and never end.
    for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    for (char& c : lone)
        if (c == '\n') c = '\r';
    for (const std::string& text : {crlf, lone}) {
        NN_Main net;
        net.loadcv(text);
        // Both variants must read like the LF text: sizes {2, 1}, and the third weight 0.3 at row
        // 0, column 2 of the first weights matrix.
        EXPECT_EQ(net.layerSizes(), (std::vector<int>{2, 1}));
        EXPECT_FLOAT_EQ(net.m_WB[0].at<float>(0, 2), 0.3f);
    }
}

TEST(DamagedModelText, NetworkSizesBeyondAnyTrainedNetworkAreRefused) {
    // Each case pairs layer sizes with the assertion text create must report. For example, 1048576
    // x 1048576 is 2^40 weights, 4 TiB at 4 bytes each.
    struct Case {
        const char* sizes;
        const char* expected;
    } cases[] = {
        {"2147483647 1", "m_layer_sizes[i] <= kMaxLayerSize"},  // would overflow the row arithmetic
        {"1048576 1048576", "weights <= kMaxNetworkWeights"},   // 4 TiB of weights
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizes);
        NN_Main net;
        expectCvAssert([&] { net.loadcv(network(c.sizes, "<_>0</_>")); }, c.expected, "create", "nn_main.cpp");
    }
    NN_Main net;  // the largest shapes the library uses still load
    // Shape 2124, 10, 1 must stay within both size limits.
    cv::Mat sizes = (cv::Mat_<int>(1, 3) << 2124, 10, 1);
    net.create(sizes, 0);
    EXPECT_EQ(net.layerSizes().front(), 2124);
}

TEST(DamagedModelText, MachineCountsThatDoNotFitAreRefused) {
    // The unchanged machine loading as trained shows that each refusal below comes from that
    // case's change.
    ASSERT_TRUE(loadMachine(MachineText().text())->isTrained());
    struct Case {
        const char* what;
        MachineText text;
        const char* expected;
    };
    // Starts from the default text and applies one case's edit. The lambda is generic so each
    // case's own lambda type fits.
    auto with = [](auto change) {
        MachineText t;
        change(t);
        return t;
    };
    const Case cases[] = {
        {"sv_count far above sv_total", with([](MachineText& t) { t.svCount = "1073741823"; }),
         "sv_count fits sv_total"},
        {"negative sv_count", with([](MachineText& t) { t.svCount = "-4"; }), "sv_count fits sv_total"},
        {"index past the support vectors", with([](MachineText& t) { t.index = "0 7"; }), "0 <= index < sv_total"},
        {"negative index", with([](MachineText& t) { t.index = "-1 1"; }), "0 <= index < sv_total"},
        {"fewer vectors than sv_total", with([](MachineText& t) { t.svTotal = "3"; }),
         "support_vectors holds sv_total vectors of var_count values"},
        {"a vector one value short", with([](MachineText& t) { t.vectors = "<_>1.</_><_>3. 4.</_>"; }),
         "support_vectors holds sv_total vectors of var_count values"},
        {"byte labels read as int32", with([](MachineText& t) {
             // Same labels declared with dt "u" instead of "i", so the element type no longer
             // matches int32.
             t.labels = "<class_labels type_id=\"opencv-matrix\"><rows>2</rows><cols>1</cols><dt>u</dt>"
                        "<data>0 1</data></class_labels>";
         }),
         "class_labels holds class_count int32 values"},
        {"a classifier without classes", with([](MachineText& t) {
             t.classCount = "0";
             // The labels element is removed too, so only the class count can be what the check
             // refuses.
             t.labels = "";
         }),
         "a classifier has class_count >= 2"},
        {"huge sv_total", with([](MachineText& t) { t.svTotal = "2000000000"; }), "0 < sv_total <= kMaxSvmVectors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case here must be refused inside checkSvmNode.
        expectCvAssert([&] { loadMachine(c.text.text()); }, c.expected, "checkSvmNode", "model_store.cpp");
    }
}

TEST(DamagedModelText, EveryCommittedMachineTextPassesTheCheck) {
    size_t count = 0;
    const EmbeddedModel* models = embeddedModels(&count);
    int machines = 0;
    for (size_t i = 0; i < count; ++i) {
        // The bytes are copied into a string only so they can be searched for the machine's root
        // element.
        const std::string text(reinterpret_cast<const char*>(models[i].data), models[i].size);
        if (text.find("<my_svm") == std::string::npos) continue;
        SCOPED_TRACE(models[i].name);
        EXPECT_TRUE(svmFromText(models[i])->isTrained());
        ++machines;
    }
    // Requires at least one machine, so the loop cannot pass by matching no model at all.
    EXPECT_GT(machines, 0);
}
