// vela_modelcheck: runs a model text through the library's own loaders and prediction, so the
// training pipeline can check that what it exported is what the library computes.
//
//   vela_modelcheck nn  MODEL.xml ROWS.vlr OUT.vlr   network outputs, one row per input row
//   vela_modelcheck svm MODEL.xml ROWS.vlr OUT.vlr   per row: predicted label, decision value
//                                                    (sum - rho for two classes; else the label)
#include <iostream>
#include <string>
#include <vector>

#include "../common/row_file.h"
#include "models/model_store.h"
#include "models/nn_main.h"

namespace {

cv::Mat networkOutputs(const std::string& text, const cv::Mat& rows) {
    vela::NN_Main network;
    network.loadcv(text);
    cv::Mat result;
    std::vector<float> buffer;
    network.predict(rows, result, buffer);
    return result;
}

cv::Mat svmOutputs(const std::string& text, const cv::Mat& rows) {
    const vela::EmbeddedModel model{"checked", reinterpret_cast<const unsigned char*>(text.data()), text.size()};
    const cv::Ptr<cv::ml::SVM> machine = vela::svmFromText(model);
    const cv::FileStorage storage = vela::openModelText(model);
    const bool twoClasses = static_cast<int>(vela::firstTopLevelNode(storage)["class_count"]) == 2;
    cv::Mat out(rows.rows, 2, CV_32FC1);
    for (int r = 0; r < rows.rows; ++r) {
        const cv::Mat row = rows.row(r);
        out.at<float>(r, 0) = machine->predict(row);
        out.at<float>(r, 1) = twoClasses ? vela::svmDecision(*machine, row) : out.at<float>(r, 0);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (std::string(argv[1]) != "nn" && std::string(argv[1]) != "svm")) {
        std::cerr << "usage: vela_modelcheck nn|svm MODEL.xml ROWS.vlr OUT.vlr\n";
        return 2;
    }
    try {
        const std::string text = vela_tools::readText(argv[2]);
        const cv::Mat rows = vela_tools::readRows(argv[3]);
        const cv::Mat out = std::string(argv[1]) == "nn" ? networkOutputs(text, rows) : svmOutputs(text, rows);
        vela_tools::writeRows(argv[4], out);
    } catch (const std::exception& e) {
        std::cerr << "vela_modelcheck: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
