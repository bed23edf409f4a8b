#include "measure/head_angles.h"

#include <cmath>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/objdetect.hpp>

#include "models/embedded.h"
#include "models/model_store.h"

namespace vela {
namespace {

// The generic face: x and y are the median of the 300-W training faces' hand points (mirrored
// copies included, so it is symmetric) in eye-distance units, with the eye centres at (-0.5, 0)
// and (0.5, 0) and y growing towards the chin; the depths (towards the camera, also in eye
// distances) are typical adult proportions. Only the points that stay put on a face take part:
// brows, nose, eyes, the upper lip with the mouth corners, and the chin (the jaw line is a
// silhouette that slides as the head turns, the lower lip moves with the mouth).
struct ModelPoint {
    int index;
    float x, y, depth;
};
constexpr ModelPoint kGenericFace[] = {
    {8, +0.000f, +1.829f, +0.05f},  // chin
    {17, -0.930f, -0.192f, -0.30f}, {18, -0.795f, -0.323f, -0.15f}, {19, -0.593f, -0.373f, -0.02f},
    {20, -0.383f, -0.351f, +0.05f}, {21, -0.182f, -0.278f, +0.08f}, {22, +0.182f, -0.278f, +0.08f},
    {23, +0.383f, -0.351f, +0.05f}, {24, +0.593f, -0.373f, -0.02f}, {25, +0.795f, -0.323f, -0.15f},
    {26, +0.930f, -0.192f, -0.30f},  // brows
    {27, +0.000f, -0.035f, +0.08f}, {28, +0.000f, +0.160f, +0.18f}, {29, +0.000f, +0.353f, +0.30f},
    {30, +0.000f, +0.550f, +0.42f},  // nose bridge to tip
    {31, -0.234f, +0.687f, +0.12f}, {32, -0.118f, +0.726f, +0.20f}, {33, +0.000f, +0.765f, +0.25f},
    {34, +0.118f, +0.726f, +0.20f}, {35, +0.234f, +0.687f, +0.12f},  // nose base
    {36, -0.699f, +0.003f, -0.14f}, {37, -0.573f, -0.070f, -0.02f}, {38, -0.425f, -0.068f, +0.00f},
    {39, -0.291f, +0.030f, -0.04f}, {40, -0.432f, +0.053f, +0.00f}, {41, -0.581f, +0.052f, -0.02f},
    {42, +0.291f, +0.030f, -0.04f}, {43, +0.425f, -0.068f, +0.00f}, {44, +0.573f, -0.070f, -0.02f},
    {45, +0.699f, +0.003f, -0.14f}, {46, +0.581f, +0.052f, -0.02f}, {47, +0.432f, +0.053f, +0.00f},  // eyes
    {48, -0.443f, +1.040f, -0.05f}, {49, -0.279f, +0.974f, +0.10f}, {50, -0.111f, +0.938f, +0.17f},
    {51, +0.000f, +0.966f, +0.20f}, {52, +0.111f, +0.938f, +0.17f}, {53, +0.279f, +0.974f, +0.10f},
    {54, +0.443f, +1.040f, -0.05f},  // mouth corners and upper lip
};

// Yaw and pitch from the points themselves: a ridge regression from the generic face's points
// (eye middle at 0, eye line level, eye distance 1; in the order of kGenericFace) to the angles, learnt from GENKI's labelled faces and
// frontal studio portraits through the library's own landmarks (training/landmarks.py
// evaluate). It reads pitch without the generic face's bias, which depends on the face's depth.
// Where the model also holds a small network (one hidden layer of rectified units, learnt from
// the same kind of faces), the angles are the mean of the two readings.
// Where the model also holds the appearance reading (a ridge regression from the HOG of the
// pose frame, then the same point features), yaw and pitch are the mean of that reading and the
// points' one.
struct PoseRegression {
    cv::Mat weights;    // 2 per generic-face point x 2 (CV_64F): yaw, pitch
    cv::Mat intercept;  // 1 x 2
    cv::Mat hiddenWeights, hiddenBias;  // inputs x hidden, 1 x hidden (empty: the ridge alone)
    cv::Mat outputWeights, outputBias;  // hidden x 2, 1 x 2
    cv::Mat appearanceWeights;          // HOG values + inputs x 2 (empty: no appearance reading)
    cv::Mat appearanceIntercept;        // 1 x 2
};

// The appearance reading's HOG over the whole pose frame: cells of 8 pixels, blocks of 2 x 2
// cells moved by one cell, 9 unsigned orientations (900 values; training/landmarks.py uses the
// same).
const cv::HOGDescriptor& poseHog() {
    static const cv::HOGDescriptor hog(cv::Size(kPoseFrameSide, kPoseFrameSide), cv::Size(16, 16), cv::Size(8, 8),
                                       cv::Size(8, 8), 9);
    return hog;
}

// The network's reading of one row of features (1 x inputs, CV_64F): 1 x 2.
cv::Mat networkReading(const PoseRegression& model, const cv::Mat& features) {
    cv::Mat hidden = features * model.hiddenWeights + model.hiddenBias;
    hidden = cv::max(hidden, 0.0);
    return hidden * model.outputWeights + model.outputBias;
}

const PoseRegression* poseRegression() {
    static const PoseRegression* model = []() -> const PoseRegression* {
        if (!hasEmbeddedModel("head_angles")) return nullptr;
        cv::FileStorage fs = openModelText(embeddedModel("head_angles"));
        auto* loaded = new PoseRegression();  // lives for the process
        fs["weights"] >> loaded->weights;
        fs["intercept"] >> loaded->intercept;
        fs["hidden_weights"] >> loaded->hiddenWeights;
        fs["hidden_bias"] >> loaded->hiddenBias;
        fs["output_weights"] >> loaded->outputWeights;
        fs["output_bias"] >> loaded->outputBias;
        fs["appearance_weights"] >> loaded->appearanceWeights;
        fs["appearance_intercept"] >> loaded->appearanceIntercept;
        const int inputs = 2 * static_cast<int>(std::size(kGenericFace));
        const int hidden = loaded->hiddenWeights.cols;
        const bool appearanceFits =
            loaded->appearanceWeights.empty() ||
            (loaded->appearanceWeights.rows == static_cast<int>(poseHog().getDescriptorSize()) + inputs &&
             loaded->appearanceWeights.cols == 2 && loaded->appearanceIntercept.total() == 2);
        const bool ridgeFits = loaded->weights.rows == inputs && loaded->weights.cols == 2 && loaded->intercept.total() == 2;
        const bool networkFits =
            loaded->hiddenWeights.empty() ||
            (loaded->hiddenWeights.rows == inputs && hidden > 0 && loaded->hiddenBias.total() == static_cast<size_t>(hidden) &&
             loaded->outputWeights.rows == hidden && loaded->outputWeights.cols == 2 && loaded->outputBias.total() == 2);
        if (!ridgeFits || !networkFits || !appearanceFits) {
            delete loaded;
            return nullptr;
        }
        for (cv::Mat* m : {&loaded->weights, &loaded->intercept, &loaded->hiddenWeights, &loaded->hiddenBias,
                           &loaded->outputWeights, &loaded->outputBias, &loaded->appearanceWeights,
                           &loaded->appearanceIntercept})
            if (!m->empty()) m->convertTo(*m, CV_64F);
        loaded->intercept = loaded->intercept.reshape(1, 1);
        if (!loaded->appearanceWeights.empty()) loaded->appearanceIntercept = loaded->appearanceIntercept.reshape(1, 1);
        if (!loaded->hiddenWeights.empty()) {
            loaded->hiddenBias = loaded->hiddenBias.reshape(1, 1);
            loaded->outputBias = loaded->outputBias.reshape(1, 1);
        }
        return loaded;
    }();
    return model;
}

double degrees(double radians) { return radians * 180.0 / CV_PI; }

// The points' features (the generic face's points with the eye middle at 0, the eye line level,
// the eye distance 1; x and y of each in the order of kGenericFace): 1 x inputs, CV_64F; empty
// when the eye centres coincide.
cv::Mat poseFeatures(const Landmarks& points) {
    const auto eyes = eyeCentres(points);
    const cv::Point2f along = eyes[1] - eyes[0];
    const double d = std::hypot(along.x, along.y);
    if (!(d > 0)) return {};
    const double c = along.x / d, s = along.y / d;
    const cv::Point2f middle = (eyes[0] + eyes[1]) * 0.5f;
    cv::Mat features(1, 2 * static_cast<int>(std::size(kGenericFace)), CV_64F);
    int k = 0;
    for (const ModelPoint& m : kGenericFace) {
        const double x = points[m.index].x - middle.x, y = points[m.index].y - middle.y;
        features.at<double>(k++) = (c * x + s * y) / d;
        features.at<double>(k++) = (-s * x + c * y) / d;
    }
    return features;
}

// The points' reading of yaw and pitch (1 x 2): the ridge's, averaged with the network's where
// the model holds one.
cv::Mat pointsReading(const PoseRegression& model, const cv::Mat& features) {
    cv::Mat out = features * model.weights + model.intercept;
    if (!model.hiddenWeights.empty()) out = (out + networkReading(model, features)) * 0.5;
    return out;
}

}  // namespace

std::vector<cv::Point3f> genericFacePoints(std::vector<int>* indices) {
    std::vector<cv::Point3f> points;
    for (const ModelPoint& m : kGenericFace) {
        // Camera axes: x to the image's right, y down, z away from the camera.
        points.emplace_back(m.x, m.y, -m.depth);
        if (indices) indices->push_back(m.index);
    }
    return points;
}

bool fitHeadAngles(const Landmarks& points, cv::Size imageSize, HeadAngles& angles) {
    CV_Assert(imageSize.width > 0 && imageSize.height > 0);
    std::vector<int> indices;
    const std::vector<cv::Point3f> model = genericFacePoints(&indices);
    std::vector<cv::Point2f> image;
    for (int i : indices) image.push_back(points[i]);
    const double focal = imageSize.width;
    const cv::Matx33d camera(focal, 0, imageSize.width / 2.0, 0, focal, imageSize.height / 2.0, 0, 0, 1);
    cv::Mat rvec, tvec;
    // SQPnP finds the global minimum; the iterative solver, started from a linear guess, often
    // settles on the mirror-image pose behind the camera for frontal faces.
    if (!cv::solvePnP(model, image, camera, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_SQPNP)) return false;
    if (!cv::checkRange(rvec) || !cv::checkRange(tvec) || tvec.at<double>(2) <= 0) return false;
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    // r = Rz(roll) * Ry(-yaw) * Rx(-pitch): the head nods, then turns, then tilts in the image.
    angles.yaw = -degrees(std::asin(std::max(-1.0, std::min(1.0, -r(2, 0)))));
    angles.pitch = -degrees(std::atan2(r(2, 1), r(2, 2)));
    angles.roll = degrees(std::atan2(r(1, 0), r(0, 0)));
    return true;
}

cv::Mat cutPoseFrame(const cv::Mat& image, const Landmarks& points) {
    const auto eyes = eyeCentres(points);
    CV_Assert(eyes[0] != eyes[1]);
    cv::Matx23d toCrop;
    return cutLandmarkFrame(image, landmarkFrameFromEyes(eyes[0], eyes[1]), kPoseFrameSide, toCrop);
}

namespace {

// Yaw and pitch by the points' reading, averaged with the appearance reading where the image is
// given and the model holds one; roll from the 3-D fit.
bool readHeadAngles(const Landmarks& points, cv::Size imageSize, const cv::Mat* image, HeadAngles& angles) {
    const PoseRegression* regression = poseRegression();
    HeadAngles fitted;
    if (!regression || !fitHeadAngles(points, imageSize, fitted)) return false;
    const cv::Mat features = poseFeatures(points);
    if (features.empty()) return false;
    cv::Mat out = pointsReading(*regression, features);
    if (image && !regression->appearanceWeights.empty()) {
        std::vector<float> hog;
        poseHog().compute(cutPoseFrame(*image, points), hog);
        cv::Mat hogRow, look;
        cv::Mat(hog).reshape(1, 1).convertTo(hogRow, CV_64F);
        cv::hconcat(hogRow, features, look);
        out = (out + look * regression->appearanceWeights + regression->appearanceIntercept) * 0.5;
    }
    angles.yaw = out.at<double>(0);
    angles.pitch = out.at<double>(1);
    angles.roll = fitted.roll;
    return true;
}

}  // namespace

bool headAngles(const Landmarks& points, cv::Size imageSize, HeadAngles& angles) {
    return readHeadAngles(points, imageSize, nullptr, angles);
}

bool headAngles(const cv::Mat& image, const Landmarks& points, HeadAngles& angles) {
    return readHeadAngles(points, image.size(), &image, angles);
}

}  // namespace vela
