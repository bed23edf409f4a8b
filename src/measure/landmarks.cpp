#include "measure/landmarks.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include <opencv2/imgproc.hpp>

#include "models/embedded_net.h"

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

// The first stage's input: a grey frame of this many pixels a side (training/landmarks.py uses
// the same value), each crop standardised (minus its mean, over its deviation plus one).
constexpr int kNetSide = 80;

// The first stage's layers read: its points, and the hidden layer before them (the trainer's
// head: flatten, linear, ReLU, linear), kLandmarkLookSize values.
constexpr const char* kPointsLayer = "points";
constexpr const char* kHiddenLayer = "onnx_node!/head/head.2/Relu";

// The second stage: each part's frame in eye distances and its network's input side in pixels
// (training/landmarks.py uses the same values).
constexpr float kEyePartSide = 1.0f;
constexpr float kMouthPartSide = 1.4f;
constexpr int kPartNetSide = 64;

// The eyes are read again from frames centred on the last reading while that reading moved an
// eye centre by more than this share of the eye distance (the eye sat off the frame's centre,
// where the network learnt less), at most this many readings in all.
constexpr float kEyeRereadShift = 0.02f;
constexpr int kEyeReadings = 2;

EmbeddedNet* landmarkNet() {
    static EmbeddedNet* model = readEmbeddedNet(kModelName);
    return model;
}

// The part networks (absent: the first stage's points stand).
EmbeddedNet* eyeNet() {
    static EmbeddedNet* model = readEmbeddedNet("landmark_eye");
    return model;
}

EmbeddedNet* mouthNet() {
    static EmbeddedNet* model = readEmbeddedNet("landmark_mouth");
    return model;
}

// Standardised crops (minus each one's mean, over its deviation plus one) through the network
// in one pass: `count` values a crop, in crop pixels over the crop side. With `hidden`, also the
// hidden layer of the same pass, a row of kLandmarkLookSize values a crop (empty when the network
// has no such layer).
cv::Mat runCrops(EmbeddedNet& model, const std::vector<cv::Mat>& crops, int count, cv::Mat* hidden = nullptr) {
    const int n = static_cast<int>(crops.size());
    cv::Mat out;
    if (hidden && model.hasLayer(kHiddenLayer)) {
        const std::vector<cv::Mat> layers = model.runLayers({{"", standardisedBlob(crops)}}, {kPointsLayer, kHiddenLayer});
        CV_Assert(layers[1].total() == crops.size() * kLandmarkLookSize);
        out = layers[0];
        *hidden = layers[1].reshape(1, n);
    } else {
        out = model.run(standardisedBlob(crops));
        if (hidden) hidden->release();
    }
    CV_Assert(out.total() == crops.size() * static_cast<size_t>(count));
    return out.reshape(1, n);
}

// Crop pixels over the crop side back to image pixels.
cv::Point2f toImagePoint(const cv::Matx23d& toImage, const float* v, int side) {
    const double x = v[0] * side, y = v[1] * side;
    return {static_cast<float>(toImage(0, 0) * x + toImage(0, 1) * y + toImage(0, 2)),
            static_cast<float>(toImage(1, 0) * x + toImage(1, 1) * y + toImage(1, 2))};
}

// One pass of the first stage over the frame: the 68 points in image pixels; with `look`, also
// its hidden layer (as runCrops).
Landmarks runNet(EmbeddedNet& model, const cv::Mat& image, const LandmarkFrame& frame, cv::Mat* look = nullptr) {
    cv::Matx23d toCrop, toImage;
    const cv::Mat out = runCrops(model, {cutLandmarkFrame(image, frame, kNetSide, toCrop)}, 2 * kLandmarkCount, look);
    cv::invertAffineTransform(toCrop, toImage);
    Landmarks points;
    for (int i = 0; i < kLandmarkCount; ++i) points[i] = toImagePoint(toImage, out.ptr<float>(0) + 2 * i, kNetSide);
    return points;
}

// The second stage: the given parts' points read again from their own frames around `points`,
// one pass for all of them (they share one network).
// With `looks`, each part's hidden layer of that pass goes to its place there.
void refineParts(EmbeddedNet& model, const cv::Mat& image, std::initializer_list<LandmarkPart> parts,
                 Landmarks& points, LandmarkLooks* looks = nullptr) {
    std::vector<cv::Mat> crops;
    std::vector<cv::Matx23d> toImage;
    for (LandmarkPart part : parts) {
        cv::Matx23d toCrop, back;
        crops.push_back(cutLandmarkPart(image, landmarkPartFrame(points, part), part, toCrop));
        cv::invertAffineTransform(toCrop, back);
        toImage.push_back(back);
    }
    const int count = static_cast<int>(landmarkPartPoints(*parts.begin()).size());
    cv::Mat hidden;
    const cv::Mat out = runCrops(model, crops, 2 * count, looks ? &hidden : nullptr);
    int row = 0;
    for (LandmarkPart part : parts) {
        const std::vector<int>& index = landmarkPartPoints(part);
        for (int i = 0; i < count; ++i)
            points[index[i]] = toImagePoint(toImage[row], out.ptr<float>(row) + 2 * i, kPartNetSide);
        if (looks) {
            cv::Mat& look = part == LandmarkPart::EyeLeft ? looks->eyeLeft
                            : part == LandmarkPart::EyeRight ? looks->eyeRight
                                                             : looks->mouth;
            look = hidden.empty() ? cv::Mat() : hidden.row(row).clone();
        }
        ++row;
    }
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

const std::vector<int>& landmarkPartPoints(LandmarkPart part) {
    static const std::vector<int> eyeLeft = {36, 37, 38, 39, 40, 41};
    static const std::vector<int> eyeRight = {45, 44, 43, 42, 47, 46};  // as they lie mirrored
    static const std::vector<int> mouth = {48, 49, 50, 51, 52, 53, 54, 55, 56, 57,
                                           58, 59, 60, 61, 62, 63, 64, 65, 66, 67};
    switch (part) {
        case LandmarkPart::EyeLeft: return eyeLeft;
        case LandmarkPart::EyeRight: return eyeRight;
        default: return mouth;
    }
}

LandmarkFrame landmarkPartFrame(const Landmarks& points, LandmarkPart part) {
    const auto eyes = eyeCentres(points);
    const cv::Point2f along = eyes[1] - eyes[0];
    const float eyeDistance = std::hypot(along.x, along.y);
    CV_Assert(eyeDistance > 0);
    const std::vector<int>& index = landmarkPartPoints(part);
    cv::Point2f centre(0, 0);
    for (int i : index) centre += points[i];
    centre /= static_cast<float>(index.size());
    const float side = (part == LandmarkPart::Mouth ? kMouthPartSide : kEyePartSide) * eyeDistance;
    return {centre, side, std::atan2(along.y, along.x)};
}

cv::Mat cutLandmarkPart(const cv::Mat& image, const LandmarkFrame& frame, LandmarkPart part, cv::Matx23d& toCrop) {
    cv::Mat crop = cutLandmarkFrame(image, frame, kPartNetSide, toCrop);
    if (part == LandmarkPart::EyeRight) {
        cv::flip(crop, crop, 1);
        // x' = side - 1 - x
        toCrop = cv::Matx23d(-toCrop(0, 0), -toCrop(0, 1), kPartNetSide - 1 - toCrop(0, 2), toCrop(1, 0), toCrop(1, 1),
                             toCrop(1, 2));
    }
    return crop;
}

bool locateLandmarks(const cv::Mat& image, const cv::Rect2f& faceBox, Landmarks& points, bool parts,
                     LandmarkLooks* looks) {
    CV_Assert(!image.empty() && image.depth() == CV_8U && (image.channels() == 1 || image.channels() == 3));
    CV_Assert(faceBox.width > 0 && faceBox.height > 0);
    if ((faceBox & cv::Rect2f(0, 0, static_cast<float>(image.cols), static_cast<float>(image.rows))).empty())
        return false;
    EmbeddedNet* model = landmarkNet();
    if (!model) return false;

    // First from the given box (level), then once more from the frame of the eyes that pass
    // found, turned with their line: the network is at its best on eye frames, and a detector's
    // box varies more from face to face.
    if (looks) *looks = LandmarkLooks();
    cv::Mat* look = looks ? &looks->face : nullptr;
    Landmarks found = runNet(*model, image, landmarkFrameOfBox(faceBox), look);
    const auto eyes = eyeCentres(found);
    if (eyes[0] != eyes[1]) found = runNet(*model, image, landmarkFrameFromEyes(eyes[0], eyes[1]), look);
    // Then each eye and the mouth from a closer frame around what was found (the part frames
    // need two distinct eyes).
    const auto apart = [&found] {
        const auto e = eyeCentres(found);
        return e[0] != e[1];
    };
    if (parts && apart()) {
        if (EmbeddedNet* eyeModel = eyeNet()) {
            for (int reading = 0; reading < kEyeReadings && apart(); ++reading) {
                const auto seen = eyeCentres(found);
                refineParts(*eyeModel, image, {LandmarkPart::EyeLeft, LandmarkPart::EyeRight}, found, looks);
                const auto read = eyeCentres(found);
                const double limit = kEyeRereadShift * cv::norm(seen[1] - seen[0]);
                if (cv::norm(read[0] - seen[0]) <= limit && cv::norm(read[1] - seen[1]) <= limit) break;
            }
        }
        EmbeddedNet* mouthModel = mouthNet();
        if (mouthModel && apart()) refineParts(*mouthModel, image, {LandmarkPart::Mouth}, found, looks);
    }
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
