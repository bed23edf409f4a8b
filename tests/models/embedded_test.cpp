// The build-time embedding: every model file of the repository comes back byte for byte
// (binary files hold every byte value, quotes, backslashes and digits after escapes), and the
// projection built from it is y = W h + b normalised, read in the documented layout.
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/embedded.h"
#include "recog/lbp_projection.h"

namespace {

std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), {});
}

TEST(EmbeddedModels, EveryModelFileComesBackByteForByte) {
    DIR* dir = opendir(VELA_MODELS_DIR);
    ASSERT_NE(dir, nullptr) << VELA_MODELS_DIR;
    int checked = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name[0] == '.' || name == "README.md") continue;  // the folder's index is no model
        const std::vector<unsigned char> bytes = readBytes(std::string(VELA_MODELS_DIR) + "/" + name);
        const vela::EmbeddedModel& model = vela::embeddedModel(name.substr(0, name.find('.')));
        ASSERT_EQ(model.size, bytes.size()) << name;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), model.data)) << name;
        ++checked;
    }
    closedir(dir);
    EXPECT_GT(checked, 0);
}

TEST(EmbeddedModels, ProjectionIsWTimesHistogramPlusBiasNormalised) {
    if (!vela::lbpProjectionAvailable()) GTEST_SKIP() << "models/lbp_projection.bin not built in";
    const vela::EmbeddedModel& model = vela::embeddedModel("lbp_projection");
    ASSERT_EQ(model.size, vela::kProjectionFileBytes);
    std::vector<float> values(model.size / sizeof(float));
    std::memcpy(values.data(), model.data, model.size);  // little-endian host
    cv::Mat histogram(1, vela::kProjectionInputs, CV_32F);
    cv::randu(histogram, 0, 1.0 / 59);
    std::vector<double> y(vela::kProjectionOutputs);
    double norm = 0;
    for (int r = 0; r < vela::kProjectionOutputs; ++r) {
        double sum = values[size_t(vela::kProjectionOutputs) * vela::kProjectionInputs + size_t(r)];
        for (int c = 0; c < vela::kProjectionInputs; ++c)
            sum += double(values[size_t(r) * vela::kProjectionInputs + size_t(c)]) * histogram.at<float>(c);
        y[size_t(r)] = sum;
        norm += sum * sum;
    }
    const cv::Mat v = vela::projectLbpHistogram(histogram);
    for (int r = 0; r < vela::kProjectionOutputs; ++r)
        EXPECT_NEAR(v.at<float>(r), y[size_t(r)] / std::sqrt(norm), 1e-4) << r;
}

}  // namespace
