/*
 * Cuts the grey lower face from the eye positions and scores it with the embedded smile network,
 * turning its one logit into a probability; the network is read once and kept for the process.
 */
#include "measure/smile_net.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "measure/eye_frame.h"
#include "models/embedded_net.h"

namespace vela {
namespace {

EmbeddedNet* smileNet() {
    static EmbeddedNet* model = readEmbeddedNet("smile_net");
    return model;
}

}  // namespace

const cv::Rect2f& smileNetRegion() {
    static const cv::Rect2f region(-1.0f, 0.2f, 2.0f, 1.5f);
    return region;
}

cv::Mat smileNetCut(const cv::Mat& bgr, cv::Point2f eyeLeft, cv::Point2f eyeRight) {
    CV_Assert(bgr.type() == CV_8UC3);
    cv::Mat grey;
    cv::cvtColor(cutEyeFrame(bgr, eyeLeft, eyeRight, smileNetRegion(), kSmileNetCutSize), grey, cv::COLOR_BGR2GRAY);
    return grey;
}

bool hasSmileNet() { return smileNet() != nullptr; }

float smileNetScore(const cv::Mat& cut) {
    EmbeddedNet* model = smileNet();
    CV_Assert(model && cut.type() == CV_8UC1 && cut.size() == kSmileNetCutSize);
    const cv::Mat out = model->run(standardisedBlob({cut}));
    CV_Assert(out.total() == 1);
    const double logit = out.at<float>(0);
    // Logistic sigmoid: a logit of 0 gives 0.5, a logit of 2 about 0.88.
    return float(1.0 / (1.0 + std::exp(-logit)));
}

}  // namespace vela
