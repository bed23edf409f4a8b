// Fixtures of the eye and mouth search tests: networks whose answer is fixed, and a noise image.
#pragma once
#include <initializer_list>
#include <vector>

#include <opencv2/core.hpp>

#include "models/nn_main.h"

namespace vela_test {

// A network of the given shape whose weights are 0 and whose first output neuron's bias is
// `bias`: with a tanh output it answers tanh(bias) for every input.
inline vela::NN_Main constantNetwork(std::initializer_list<int> sizes, float bias) {
    vela::NN_Main network;
    network.create(cv::Mat(std::vector<int>(sizes)).t(), 0);
    network.m_hidden_act = vela::NN_RELU2;
    network.m_output_act = vela::NN_TANH;
    network.m_bias.back().at<float>(0) = bias;
    return network;
}

// Uniform colour noise, the same for the same seed.
inline cv::Mat noiseImage(cv::Size size, int seed) {
    cv::Mat image(size, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

}  // namespace vela_test
