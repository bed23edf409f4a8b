#include "measure/landmarks.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "models/embedded.h"

namespace vela {
namespace {

constexpr const char* kModelName = "face_landmarks";

// Eye-box geometry in eye distances: the side of the square, and how far its centre sits
// below the middle of the eye line (along the line's perpendicular). Measured on the 300-W
// hand points: the 68 points span -1.1..1.1 across and -0.4..1.8 down.
constexpr float kEyeBoxSide = 2.2f;
constexpr float kEyeBoxDrop = 0.7f;

// Where the eye box lies in the library's face box (in face-box sides): its centre lower by
// 0.152 and its side 0.824 of the face box's. Medians over the 300-W training faces (778 faces
// the analysis found; 80 % within +-0.04 down and +-13 % in size).
constexpr float kFaceBoxDrop = 0.152f;
constexpr float kFaceBoxScale = 0.824f;

// The network's input: a grey frame of this many pixels a side (training/landmarks.py uses the
// same value), each crop standardised (minus its mean, over its deviation plus one).
constexpr int kNetSide = 80;

// The network, read from the embedded bytes once per process. One net serves every thread, one
// pass at a time (a dnn::Net keeps its buffers between passes).
struct LandmarkNet {
    cv::dnn::Net net;
    std::mutex lock;
};

LandmarkNet* landmarkNet() {
    static LandmarkNet* model = []() -> LandmarkNet* {
        if (!hasEmbeddedModel(kModelName)) return nullptr;
        const EmbeddedModel& bytes = embeddedModel(kModelName);
        auto* loaded = new LandmarkNet();  // lives for the process
        loaded->net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes.data), bytes.size);
        loaded->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        loaded->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return loaded;
    }();
    return model;
}

// One pass of the network over the frame: the 68 points in image pixels.
Landmarks runNet(LandmarkNet& model, const cv::Mat& image, const LandmarkFrame& frame) {
    cv::Matx23d toCrop;
    cv::Mat input;
    cutLandmarkFrame(image, frame, kNetSide, toCrop).convertTo(input, CV_32F);
    cv::Scalar mean, deviation;
    cv::meanStdDev(input, mean, deviation);
    input = (input - mean[0]) / (deviation[0] + 1.0);
    const int shape[] = {1, 1, kNetSide, kNetSide};
    const cv::Mat blob(4, shape, CV_32F, input.data);
    cv::Mat out;
    {
        std::lock_guard<std::mutex> hold(model.lock);
        model.net.setInput(blob);
        model.net.forward().copyTo(out);
    }
    CV_Assert(out.total() == 2 * kLandmarkCount);
    cv::Matx23d toImage;
    cv::invertAffineTransform(toCrop, toImage);
    const float* v = out.ptr<float>();
    Landmarks points;
    for (int i = 0; i < kLandmarkCount; ++i) {
        const double x = v[2 * i] * kNetSide, y = v[2 * i + 1] * kNetSide;
        points[i] = cv::Point2f(static_cast<float>(toImage(0, 0) * x + toImage(0, 1) * y + toImage(0, 2)),
                                static_cast<float>(toImage(1, 0) * x + toImage(1, 1) * y + toImage(1, 2)));
    }
    return points;
}

}  // namespace

cv::Rect2f landmarkBoxFromEyes(cv::Point2f eyeLeft, cv::Point2f eyeRight) {
    const cv::Point2f along = eyeRight - eyeLeft;
    const float eyeDistance = std::hypot(along.x, along.y);
    const cv::Point2f down(-along.y, along.x);  // the perpendicular pointing to the chin, eye-distance long
    const cv::Point2f centre = (eyeLeft + eyeRight) * 0.5f + down * kEyeBoxDrop;
    const float side = kEyeBoxSide * eyeDistance;
    return {centre.x - side / 2, centre.y - side / 2, side, side};
}

cv::Rect2f landmarkBoxFromFace(const cv::Rect2f& faceBox) {
    const float side = kFaceBoxScale * std::max(faceBox.width, faceBox.height);
    const cv::Point2f centre(faceBox.x + faceBox.width / 2, faceBox.y + faceBox.height / 2 + kFaceBoxDrop * faceBox.width);
    return {centre.x - side / 2, centre.y - side / 2, side, side};
}

LandmarkFrame landmarkFrameFromEyes(cv::Point2f eyeLeft, cv::Point2f eyeRight) {
    const cv::Rect2f box = landmarkBoxFromEyes(eyeLeft, eyeRight);
    const cv::Point2f along = eyeRight - eyeLeft;
    return {{box.x + box.width / 2, box.y + box.height / 2}, box.width, std::atan2(along.y, along.x)};
}

LandmarkFrame landmarkFrameOfBox(const cv::Rect2f& box) {
    return {{box.x + box.width / 2, box.y + box.height / 2}, std::max(box.width, box.height), 0.0f};
}

cv::Mat cutLandmarkFrame(const cv::Mat& image, const LandmarkFrame& frame, int size, cv::Matx23d& toCrop) {
    CV_Assert(!image.empty() && image.depth() == CV_8U && (image.channels() == 1 || image.channels() == 3));
    CV_Assert(size > 0 && frame.side > 0);
    // Image to crop: turn by -angle about the frame's centre, scale the side to `size`, centre
    // on the crop's middle pixel.
    const double k = size / static_cast<double>(frame.side);
    const double c = std::cos(frame.angle) * k, s = std::sin(frame.angle) * k;
    const double mid = (size - 1) / 2.0;
    toCrop = cv::Matx23d(c, s, mid - c * frame.centre.x - s * frame.centre.y,
                         -s, c, mid + s * frame.centre.x - c * frame.centre.y);

    // The upright rectangle around the turned square (and a pixel), cut and padded; only the cut
    // is turned grey, and a face larger than the crop is shrunk by area before the warp so that
    // no detail aliases.
    const float reach = frame.side / 2 * (std::abs(std::cos(frame.angle)) + std::abs(std::sin(frame.angle))) + 2;
    const cv::Rect cut(cvFloor(frame.centre.x - reach), cvFloor(frame.centre.y - reach), cvCeil(2 * reach) + 1,
                       cvCeil(2 * reach) + 1);
    const cv::Rect inside = cut & cv::Rect(0, 0, image.cols, image.rows);
    cv::Mat region;
    if (inside.empty()) {
        region = cv::Mat(cut.size(), CV_8UC1, cv::Scalar(128));
    } else {
        if (image.channels() == 3) cv::cvtColor(image(inside), region, cv::COLOR_BGR2GRAY);
        else region = image(inside);
        cv::copyMakeBorder(region, region, inside.y - cut.y, cut.br().y - inside.br().y, inside.x - cut.x,
                           cut.br().x - inside.br().x, cv::BORDER_REPLICATE);
    }
    double sx = 1, sy = 1;
    if (k < 1) {
        cv::resize(region, region, cv::Size(std::max(1, cvRound(cut.width * k)), std::max(1, cvRound(cut.height * k))), 0, 0,
                   cv::INTER_AREA);
        sx = static_cast<double>(region.cols) / cut.width;
        sy = static_cast<double>(region.rows) / cut.height;
    }
    // Region pixel (u, v) is image pixel ((u + 0.5) / sx - 0.5 + cut.x, (v + 0.5) / sy - 0.5 + cut.y).
    const cv::Matx33d regionToImage(1 / sx, 0, 0.5 / sx - 0.5 + cut.x, 0, 1 / sy, 0.5 / sy - 0.5 + cut.y, 0, 0, 1);
    const cv::Matx33d imageToCrop(toCrop(0, 0), toCrop(0, 1), toCrop(0, 2), toCrop(1, 0), toCrop(1, 1), toCrop(1, 2),
                                  0, 0, 1);
    const cv::Matx33d warp = imageToCrop * regionToImage;
    cv::Mat crop;
    cv::warpAffine(region, crop, cv::Mat(cv::Matx23d(warp.val)), cv::Size(size, size), cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
    return crop;
}

bool locateLandmarks(const cv::Mat& image, const cv::Rect2f& faceBox, Landmarks& points) {
    CV_Assert(!image.empty() && image.depth() == CV_8U && (image.channels() == 1 || image.channels() == 3));
    CV_Assert(faceBox.width > 0 && faceBox.height > 0);
    if ((faceBox & cv::Rect2f(0, 0, static_cast<float>(image.cols), static_cast<float>(image.rows))).empty())
        return false;
    LandmarkNet* model = landmarkNet();
    if (!model) return false;

    // First from the given box (level), then once more from the frame of the eyes that pass
    // found, turned with their line: the network is at its best on eye frames, and a detector's
    // box varies more from face to face.
    Landmarks found = runNet(*model, image, landmarkFrameOfBox(faceBox));
    const auto eyes = eyeCentres(found);
    if (eyes[0] != eyes[1]) found = runNet(*model, image, landmarkFrameFromEyes(eyes[0], eyes[1]));
    points = found;
    return true;
}

std::array<cv::Point2f, 2> eyeCentres(const Landmarks& points) {
    std::array<cv::Point2f, 2> centres{};
    for (int i = 0; i < 6; ++i) {
        centres[0] += points[36 + i] / 6.0f;
        centres[1] += points[42 + i] / 6.0f;
    }
    return centres;
}

}  // namespace vela
